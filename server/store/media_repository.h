#pragma once

#include "common/server_error.h"
#include "store/sql_session.h"
#include "store/store_records.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <expected>
#include <optional>

namespace vellora::server {

// The media table group: the public names that imports give files, and (PostgreSQL) the
// files kept in the database itself.
class MediaRepository final
{
public:
    explicit MediaRepository(SqlSession &session);
    Q_DISABLE_COPY_MOVE(MediaRepository)

    // The file behind a public media name, when an import referred to it.
    std::expected<std::optional<QString>, ServerError> mediaFile(const QString &publicName);
    // Gives the smaller copies of imported pictures their public names. Pages keep a copy
    // for long under its name, so one drawn again (`renewed`) gets a new name; only pages
    // use these names, never clients.
    std::expected<void, ServerError> nameVariants(
        const QStringList &files, const QSet<QString> &renewed);

    // Media in the database (PostgreSQL). The named files of the folder that the database
    // lacks, or holds with other contents, are stored: each whole in one transaction, so
    // that no half file is ever seen. Files missing from the folder are skipped. Returns
    // how many were stored.
    std::expected<int, ServerError> storeMediaFiles(
        const QString &directory, const QStringList &files);
    // The files that imports named and the database does not hold yet.
    std::expected<QStringList, ServerError> mediaFilesNotStored();
    std::expected<std::optional<StoredMedia>, ServerError> storedMedia(const QString &file);
    // `length` bytes from `offset`, or nothing when the file was replaced meanwhile.
    std::expected<std::optional<QByteArray>, ServerError> readStoredMedia(
        qint64 id, qint64 offset, qint64 length);

    std::expected<MediaNames, ServerError> mediaNames();
    // Gives a file that an import refers to a public name, unless it has one (or is a web
    // address).
    std::expected<void, ServerError> registerMedia(const QString &reference);

private:
    SqlSession &m_session;
};

} // namespace vellora::server
