#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace vellora::server {

// The server's own media files (logos, screenshots, video) in one folder of the data
// folder, and the addresses under which clients fetch them.
class MediaLibrary final
{
public:
    explicit MediaLibrary(const QString &directory);

    QString directory() const { return m_directory; }
    void setPublicUrl(const QUrl &publicUrl);
    // The server's public address without a trailing slash, e.g. https://localhost:9002.
    QString publicBase() const { return m_publicBase; }

    // A plain file name: letters, digits, '.', '_' and '-', not starting with a dot.
    static bool isMediaName(const QString &name);
    // An absolute http or https address with a host.
    static bool isWebAddress(const QString &text);

    // What clients are given for a stored reference: a web address unchanged, a media file
    // as its public address, and "" for a media file that is not there (no broken images).
    QString resolve(const QString &reference) const;

    // The file to serve for a name from a request, only when it lies inside the folder.
    std::optional<QString> filePath(const QString &name) const;
    static QByteArray contentType(const QString &name);

private:
    QString m_directory;
    QString m_publicBase;
};

} // namespace vellora::server
