/*
 * Keeps two kinds of media rows: the public name of each file reference, and the file contents cut
 * into numbered chunks. The methods run their SQL on the session's connection and hand a database
 * error back to the caller. Names come first: mediaFilesNotStored looks for named files without
 * contents, and storeMediaFiles fills those in from a folder. Reading goes the other way, from
 * public name to file, then through storedMedia to a row id, and with that id through
 * readStoredMedia to a range of bytes.
 */
#include "store/media_repository.h"

#include "common/secret_bytes.h"
#include "store/media_library.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vellora::server {

MediaRepository::MediaRepository(SqlSession &session)
    : m_session(session)
{
}

std::expected<void, ServerError> MediaRepository::registerMedia(const QString &reference)
{
    if (reference.isEmpty() || MediaLibrary::isWebAddress(reference))
        return {};
    // Random, and with the file's type so that players and browsers know what they get.
    const QString suffix = QFileInfo(reference).suffix().toLower();
    // Sixteen random bytes make 32 hex digits, so "Shot.PNG" becomes 32 digits and ".png". A
    // reference without an extension gets the digits alone.
    const QString publicName = QString::fromLatin1(randomBytes(16).toHex())
        + (suffix.isEmpty() ? QString() : u"."_qs + suffix);
    // A conflict with an existing row counts as success and the new random name is dropped, so
    // importing the same file again leaves its public name as it was.
    auto inserted = run(m_session.connection(),
        u"INSERT INTO media(public_name, file) VALUES (?, ?) ON CONFLICT DO NOTHING"_qs,
        { publicName, reference });
    if (!inserted)
        return std::unexpected(inserted.error());
    return {};
}

std::expected<void, ServerError> MediaRepository::nameVariants(
    const QStringList &files, const QSet<QString> &renewed)
{
    if (files.isEmpty())
        return {};
    const QSqlDatabase db = m_session.connection();
    // Removal and new name belong to one transaction, so that others do not see a renewed file
    // without a name in between. registerMedia asks the session for its connection itself, and its
    // insert is covered only because that is the connection the transaction runs on.
    return inTransaction(
        db, Transaction::Write, [&](PreparedStatements &) -> std::expected<void, ServerError> {
            for (const QString &file : files) {
                // registerMedia leaves a file that has a row alone, so the old row must go first
                // or the redrawn picture would keep its old name.
                if (renewed.contains(file)) {
                    if (auto removed = run(db, u"DELETE FROM media WHERE file = ?"_qs, { file });
                        !removed)
                        return std::unexpected(removed.error());
                }
                if (auto registered = registerMedia(file); !registered)
                    return std::unexpected(registered.error());
            }
            return {};
        });
}

// The map runs from file to public name, as MediaLibrary::resolve looks it up. With the join, a
// named file whose contents are not stored is left out, and resolve then gives an empty address
// for it. Without the join, resolve checks the folder instead.
std::expected<MediaNames, ServerError> MediaRepository::mediaNames()
{
    // On PostgreSQL a file is there once the database holds it.
    auto query = run(m_session.connection(),
        m_session.isPostgres() ? u"SELECT m.file, m.public_name FROM media m"
                                 " JOIN media_files f ON f.file = m.file"_qs
                               : u"SELECT file, public_name FROM media"_qs);
    if (!query)
        return std::unexpected(query.error());
    MediaNames names;
    while (query->next())
        names.insert(query->value(0).toString(), query->value(1).toString());
    return names;
}

std::expected<std::optional<QString>, ServerError> MediaRepository::mediaFile(
    const QString &publicName)
{
    // An unknown public name is an empty optional, not an error; only a failed query is an error.
    auto query = run(
        m_session.connection(), u"SELECT file FROM media WHERE public_name = ?"_qs, { publicName });
    if (!query)
        return std::unexpected(query.error());
    if (!query->next())
        return std::optional<QString>();
    return query->value(0).toString();
}

std::expected<QStringList, ServerError> MediaRepository::mediaFilesNotStored()
{
    // Compares names only. A file that is stored with outdated contents is not listed here; that
    // difference shows only when storeMediaFiles compares digests.
    auto query = run(m_session.connection(),
        u"SELECT m.file FROM media m WHERE NOT EXISTS"
        " (SELECT 1 FROM media_files f WHERE f.file = m.file)"_qs);
    if (!query)
        return std::unexpected(query.error());
    QStringList files;
    while (query->next())
        files.append(query->value(0).toString());
    return files;
}

// Files are handled one by one, each with its own transaction. An error ends the loop and is
// returned in place of the count, but files committed before it stay stored.
std::expected<int, ServerError> MediaRepository::storeMediaFiles(
    const QString &directory, const QStringList &files)
{
    const QSqlDatabase db = m_session.connection();
    int stored = 0;
    for (const QString &name : files) {
        const QString path = QDir(directory).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue; // not here: perhaps stored by another machine, or a missing file
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&file))
            return std::unexpected(ServerError { ServerErrorKind::Io, u"cannot read "_qs + path });
        const QByteArray digest = hash.result();
        auto known = run(db, u"SELECT sha256 FROM media_files WHERE file = ?"_qs, { name });
        if (!known)
            return std::unexpected(known.error());
        // Contents decide, not the time: a file that was only touched is skipped, and its row
        // keeps the modification time it was stored with.
        if (known->next() && known->value(0).toByteArray() == digest)
            continue;
        // Lets go of the query's result before a write transaction starts on the same connection.
        known->finish();

        // The file's row and all its chunks in one transaction: a file is either whole
        // or not there, also when this process stops half-way.
        auto done = retrying([&]() -> std::expected<void, ServerError> {
            // Hashing has read the file to its end, and so may an earlier attempt, since this
            // block can run more than once. Without the rewind the first read below would return
            // nothing and the file would get no chunks.
            if (!file.seek(0))
                return std::unexpected(
                    ServerError { ServerErrorKind::Io, u"cannot read "_qs + path });
            Transaction transaction(db, Transaction::Write);
            if (transaction.error())
                return std::unexpected(*transaction.error());
            // The insert below does nothing when the file name is taken, so an old row left in
            // place would keep the outdated contents.
            if (auto removed = run(db, u"DELETE FROM media_files WHERE file = ?"_qs, { name });
                !removed)
                return std::unexpected(removed.error());
            auto inserted = run(db,
                u"INSERT INTO media_files(file, size, modified_ms, sha256) VALUES (?, ?, ?, ?)"
                " ON CONFLICT(file) DO NOTHING RETURNING id"_qs,
                { name, file.size(), QFileInfo(path).lastModified().toMSecsSinceEpoch(), digest });
            if (!inserted)
                return std::unexpected(inserted.error());
            if (!inserted->next())
                return {}; // another process stored it meanwhile
            const qint64 id = inserted->value(0).toLongLong();
            inserted->finish();
            PreparedStatements statements(db);
            // Chunks are numbered from 0 and cut at multiples of mediaChunkSize; the last may be
            // shorter. readStoredMedia computes positions from offsets on this rule. An empty file
            // gets a row but no chunks.
            for (qint64 position = 0;; ++position) {
                const QByteArray data = file.read(mediaChunkSize);
                if (data.isEmpty())
                    break;
                if (auto chunk = statements.run(
                        u"INSERT INTO media_chunks(file_id, position, data) VALUES (?, ?, ?)"_qs,
                        { id, position, data });
                    !chunk)
                    return std::unexpected(chunk.error());
            }
            // Listings that left the file out (it was not here yet) are made again.
            if (auto bumped
                = run(db, u"UPDATE counters SET value = value + 1 WHERE name = 'generation'"_qs);
                !bumped)
                return std::unexpected(bumped.error());
            // The row, the chunks and the raised counter become visible together, so a listing
            // made for the new generation finds the file.
            return transaction.commit();
        });
        if (!done)
            return std::unexpected(done.error());
        ++stored;
    }
    return stored;
}

std::expected<std::optional<StoredMedia>, ServerError> MediaRepository::storedMedia(
    const QString &file)
{
    auto query = run(m_session.connection(),
        u"SELECT id, size, modified_ms FROM media_files WHERE file = ?"_qs, { file });
    if (!query)
        return std::unexpected(query.error());
    if (!query->next())
        return std::optional<StoredMedia>();
    return StoredMedia { query->value(0).toLongLong(), query->value(1).toLongLong(),
        query->value(2).toLongLong() };
}

std::expected<std::optional<QByteArray>, ServerError> MediaRepository::readStoredMedia(
    qint64 id, qint64 offset, qint64 length)
{
    // An empty range is an answer with no bytes, unlike the empty optional, which says that the
    // contents are gone.
    if (length <= 0)
        return QByteArray();
    const qint64 first = offset / mediaChunkSize;
    // The last byte wanted is at offset + length - 1; without the -1, a range ending on a chunk
    // border would ask for one chunk too many. If chunks were 1000 bytes, offset 2500 and length
    // 1000 would give chunks 2 and 3.
    const qint64 last = (offset + length - 1) / mediaChunkSize;
    auto query = run(m_session.connection(),
        u"SELECT position, data FROM media_chunks WHERE file_id = ? AND position BETWEEN ? AND ?"
        " ORDER BY position"_qs,
        { id, first, last });
    if (!query)
        return std::unexpected(query.error());
    QByteArray bytes;
    bytes.reserve(length);
    qint64 expected = first;
    while (query->next()) {
        // Positions must follow one another without a gap, or bytes from the wrong place would be
        // joined.
        if (query->value(0).toLongLong() != expected++)
            return std::optional<QByteArray>();
        const QByteArray data = query->value(1).toByteArray();
        // Only the first chunk is entered part-way. With the 1000-byte chunks above, chunk 2 gives
        // its bytes from 500 on, and chunk 3 the 500 that are still missing.
        const qint64 start = bytes.isEmpty() ? offset - first * mediaChunkSize : 0;
        bytes.append(
            data.constData() + start, std::min<qint64>(data.size() - start, length - bytes.size()));
    }
    // Replaced or removed meanwhile: what was asked for is no longer there.
    if (bytes.size() != length)
        return std::optional<QByteArray>();
    return bytes;
}

} // namespace vellora::server
