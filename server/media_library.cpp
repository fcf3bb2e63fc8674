/*
 * Decides which references name a file in the media folder and which address clients get for them.
 * isMediaName() judges the text alone, filePath() then checks the disk, and resolve() relies on
 * filePath(), so it only gives out addresses for files that exist.
 */
#include "media_library.h"

#include <QDir>
#include <QFileInfo>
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
    // Dots are allowed after the first character, so the pattern by itself would accept "a..b";
    // the double dot is tested separately.
    return pattern.match(name).hasMatch() && !name.contains(u".."_qs);
}

bool MediaLibrary::isWebAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"https"_qs || scheme == u"http"_qs)
        && !url.host().isEmpty();
}

QString MediaLibrary::resolve(const QString &reference) const
{
    if (reference.isEmpty() || isWebAddress(reference))
        return reference;
    if (filePath(reference))
        return m_publicBase + u"/media/"_qs + reference;
    return {};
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
    // The added slash keeps a sibling such as /data/media2 from passing as /data/media. An absent
    // folder has an empty canonical path, and the bare slash would then match every absolute path,
    // hence the first test.
    if (folder.isEmpty() || !target.startsWith(folder + u'/'))
        return std::nullopt;
    return target;
}

QByteArray MediaLibrary::contentType(const QString &name)
{
    // Only the part after the last dot counts, in either case: "shot.old.PNG" is a PNG.
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == u"png"_qs)
        return "image/png";
    if (suffix == u"jpg"_qs || suffix == u"jpeg"_qs)
        return "image/jpeg";
    if (suffix == u"webp"_qs)
        return "image/webp";
    if (suffix == u"mp4"_qs)
        return "video/mp4";
    if (suffix == u"webm"_qs)
        return "video/webm";
    return "application/octet-stream";
}

} // namespace vellora::server
