#pragma once

#include "feature/offline/domain/project_media.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>
#include <expected>

namespace vellora {

// The offline pack on disk: one private folder (0700) holding one file per medium (0600)
// and a manifest (pack.json) that says which address each file stands for.
//
//   download  ─► <hash>.part, appended to and resumed from
//   complete  ─► commit(): renamed to <hash><suffix>, then listed in the manifest; a file
//                that is not listed (or is listed with another size) never counts as packed
//
// Lives on the UI thread. Files are written by the downloader; only their names are
// decided here.
class PackStore final
{
public:
    struct Entry
    {
        QString file; // name inside the folder
        qint64 size = 0;
        QByteArray validator; // ETag or Last-Modified of the copy, "" when none came
    };

    explicit PackStore(QString directory);

    QString directory() const { return m_directory; }

    // Reads the manifest. A missing one is an empty pack; a damaged one, or entries whose
    // file is gone or of another size, are dropped (and said so in the log).
    void load();

    // Creates the folder with owner-only access (and tightens one that exists).
    std::expected<void, QString> ensureDirectory();

    // The complete copy of `url`, or "" when there is none.
    QString fileFor(const QUrl &url) const;
    bool has(const QUrl &url) const { return m_entries.contains(key(url)); }
    std::optional<Entry> entry(const QUrl &url) const;
    QString partPathFor(const QUrl &url) const;

    // Moves a finished download into the pack under its final name and lists it; the list
    // reaches the disk at the next save() (a file renamed but not yet listed is fetched
    // again after a crash, never taken as whole without being so).
    std::expected<void, QString> commit(
        const QUrl &url, const QString &partPath, const QByteArray &validator);
    bool isDirty() const { return m_dirty; }
    // Drops the copy of `url` and any part of it.
    void remove(const QUrl &url);
    QList<QUrl> urls() const;

    PackScope scope() const { return m_scope; }
    void setScope(const PackScope &scope);
    // Whether a pack run was under way (and not cancelled) when the manifest was written:
    // the next start resumes it.
    bool isRunning() const { return m_running; }
    void setRunning(bool running);

    // Bytes the folder takes: packed files and parts.
    qint64 usedBytes() const;
    // Removes the whole folder and forgets everything, the scope included.
    std::expected<void, QString> clear();
    // Removes parts that no wanted address will resume.
    void removeStrayParts(const QSet<QString> &keepParts);

    std::expected<void, QString> save();

    static constexpr char manifestName[] = "pack.json";

private:
    static QString key(const QUrl &url) { return url.toString(QUrl::FullyEncoded); }
    QString finalNameFor(const QUrl &url) const;

    QString m_directory;
    QHash<QString, Entry> m_entries; // by address
    PackScope m_scope;
    bool m_running = false;
    bool m_dirty = false;
};

} // namespace vellora
