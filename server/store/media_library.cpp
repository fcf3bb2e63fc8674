#include "store/media_library.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace vellora::server {

MediaLibrary::MediaLibrary(const QString &directory)
    : m_directory(directory)
{
}

void MediaLibrary::setPublicUrl(const QUrl &publicUrl)
{
    m_publicBase = publicUrl.toString(QUrl::StripTrailingSlash);
}

bool MediaLibrary::isMediaName(const QString &name)
{
    static const QRegularExpression pattern(u"^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$"_qs);
    return pattern.match(name).hasMatch() && !name.contains(u".."_qs);
}

bool MediaLibrary::isWebAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"https"_qs || scheme == u"http"_qs)
        && !url.host().isEmpty();
}

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c;
}

// "http://" or "https://" (in any case), a host name of letters, digits and hyphens in
// dot-separated labels whose last starts with a letter, and a path of unreserved
// characters and slashes: an address that a strict URL parser always takes, with its host.
// Anything else (ports, queries, escapes, international names) goes to the parser.
bool isPlainWebAddress(std::string_view text)
{
    size_t at = 0;
    const auto prefixed = [&](std::string_view prefix) {
        if (text.size() < prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (lowered(text[i]) != prefix[i])
                return false;
        }
        at = prefix.size();
        return true;
    };
    if (!prefixed("https://") && !prefixed("http://"))
        return false;
    bool labelStart = true;
    char first = 0;
    char previous = 0;
    size_t labelLength = 0;
    const size_t hostStart = at;
    for (; at < text.size() && text[at] != '/'; ++at) {
        const char c = text[at];
        if (++labelLength > 63 || at - hostStart >= 253)
            return false;
        if (c == '.') {
            if (labelStart || previous == '-')
                return false;
            labelStart = true;
            labelLength = 0;
        } else if (isAsciiLetter(c) || isAsciiDigit(c) || c == '-') {
            if (labelStart) {
                if (c == '-')
                    return false;
                // "xn--" labels are international names, which the parser checks.
                if (text.substr(at, 4) == "xn--" || text.substr(at, 4) == "XN--")
                    return false;
                first = c;
            }
            labelStart = false;
        } else {
            return false;
        }
        previous = c;
    }
    if (labelStart || previous == '-' || !isAsciiLetter(first))
        return false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '-' && c != '.' && c != '_' && c != '~'
            && c != '/')
            return false;
    }
    return true;
}

} // namespace

bool MediaLibrary::isWebAddress(std::string_view utf8)
{
    if (isPlainWebAddress(utf8))
        return true;
    // Only "http:" and "https:" (in any case) can start one.
    const std::string_view head = utf8.substr(0, 6);
    const auto startsWith = [&](std::string_view prefix) {
        if (head.size() < prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (lowered(head[i]) != prefix[i])
                return false;
        }
        return true;
    };
    if (!startsWith("http:") && !startsWith("https:"))
        return false;
    return isWebAddress(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

QSet<QString> MediaLibrary::fileNames() const
{
    const qint64 stamp = folderStamp();
    const std::lock_guard lock(m_filesLock);
    if (stamp != m_filesStamp) {
        const QStringList names = QDir(m_directory).entryList(QDir::Files);
        m_files = QSet<QString>(names.begin(), names.end());
        m_filesStamp = stamp;
    }
    return m_files;
}

QString MediaLibrary::resolve(
    const QString &reference, const MediaNames &names, const QString &path) const
{
    if (reference.isEmpty() || isWebAddress(reference))
        return reference;
    const QString publicName = names.value(reference);
    if (publicName.isEmpty() || (!m_filesInDatabase && !hasFile(reference)))
        return {};
    return m_publicBase + path + publicName;
}

QString MediaLibrary::resolveForLink(
    const QString &reference, const MediaNames &names, const QString &token) const
{
    const QString address = resolve(reference, names);
    if (address.isEmpty() || isWebAddress(reference))
        return address;
    return m_publicBase + u"/portfolio/"_qs + token + u"/media/"_qs
        + linkMediaName(token, names.value(reference));
}

QString MediaLibrary::linkMediaName(const QString &token, const QString &publicName)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(token.toUtf8() + '\n' + publicName.toUtf8()), QCryptographicHash::Sha256);
    const QString suffix = QFileInfo(publicName).suffix();
    return QString::fromLatin1(
               digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                   .left(22))
        + (suffix.isEmpty() ? QString() : u"."_qs + suffix);
}

qint64 MediaLibrary::folderStamp() const
{
    if (m_filesInDatabase)
        return 0; // the store's own stamp follows the files
    const QFileInfo folder(m_directory);
    return folder.exists() ? folder.lastModified().toMSecsSinceEpoch() : 0;
}

bool MediaLibrary::hasFile(const QString &name) const
{
    return fileNames().contains(name);
}

std::optional<QString> MediaLibrary::filePath(const QString &name) const
{
    if (!isMediaName(name))
        return std::nullopt;
    const QFileInfo file(QDir(m_directory).filePath(name));
    if (!file.isFile())
        return std::nullopt;
    // A name that passed the pattern cannot leave the folder, but a link inside it could.
    const QString folder = QFileInfo(m_directory).canonicalFilePath();
    const QString target = file.canonicalFilePath();
    if (folder.isEmpty() || !target.startsWith(folder + u'/'))
        return std::nullopt;
    return target;
}

QByteArray MediaLibrary::contentType(const QString &filePath)
{
    // By name only: the files are the operator's own, and reading each one's start for
    // every request would cost a read for nothing.
    static const QMimeDatabase database;
    return database.mimeTypeForFile(filePath, QMimeDatabase::MatchExtension).name().toLatin1();
}

} // namespace vellora::server
