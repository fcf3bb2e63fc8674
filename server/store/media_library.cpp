#include "store/media_library.h"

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

qint64 MediaLibrary::folderStamp() const
{
    if (m_filesInDatabase)
        return 0; // the store's own stamp follows the files
    const QFileInfo folder(m_directory);
    return folder.exists() ? folder.lastModified().toMSecsSinceEpoch() : 0;
}

bool MediaLibrary::hasFile(const QString &name) const
{
    const qint64 stamp = folderStamp();
    const std::lock_guard lock(m_filesLock);
    if (stamp != m_filesStamp) {
        const QStringList names = QDir(m_directory).entryList(QDir::Files);
        m_files = QSet<QString>(names.begin(), names.end());
        m_filesStamp = stamp;
    }
    return m_files.contains(name);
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
