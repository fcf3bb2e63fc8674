#pragma once

#include "store/portfolio_store.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUrl>
#include <mutex>
#include <optional>
#include <string_view>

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
    // The same for UTF-8 text; the plain addresses of a listing are told apart without
    // parsing each one as a URL.
    static bool isWebAddress(std::string_view utf8);

    // What clients are given for a stored reference: a web address unchanged, a media file
    // as the address of its public name, and "" for a media file that is not there or has
    // no public name (no broken images).
    // `path` is where the public names live on this server: "/media/" for the app, a
    // link's own path for its public page.
    QString resolve(const QString &reference, const MediaNames &names,
        const QString &path = QStringLiteral("/media/")) const;
    // The same for a link's public page: a media file as the address of the name it has
    // under that link alone, so that a page viewer never learns the app's name for it.
    QString resolveForLink(
        const QString &reference, const MediaNames &names, const QString &token) const;
    // The name a media file has under a link: the first 22 characters of the unpadded
    // base64url SHA-256 of "<token>\n<public name>", with the public name's extension. It
    // cannot be turned back into the public name, and differs from link to link.
    static QString linkMediaName(const QString &token, const QString &publicName);

    // On PostgreSQL the files are in the database, and the names that the store hands out
    // are those of files it holds.
    void setFilesInDatabase(bool inDatabase) { m_filesInDatabase = inDatabase; }
    bool filesInDatabase() const { return m_filesInDatabase; }
    // Changes when files are added to or removed from the folder.
    qint64 folderStamp() const;

    // The folder's file names as they are now.
    QSet<QString> fileNames() const;

    // The file to serve for a file name, only when it lies inside the folder.
    std::optional<QString> filePath(const QString &name) const;
    static QByteArray contentType(const QString &filePath);

private:
    bool hasFile(const QString &name) const;

    QString m_directory;
    QString m_publicBase;
    bool m_filesInDatabase = false;
    // The folder's file names, read again when the folder changes: a listing asks about
    // every file of every project.
    // Guarded by the lock: the workers share one library.
    mutable std::mutex m_filesLock;
    mutable QSet<QString> m_files;
    mutable qint64 m_filesStamp = -1;
};

} // namespace vellora::server
