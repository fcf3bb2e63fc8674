#pragma once

#include "base/json.h"
#include "store/box_file.h"
#include "store/frame_codec.h"
#include "store/store_error.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vellora {

// One open box: a map from keys to values held in memory and mirrored in a log file of
// checksummed frames. A write appends frames; a later frame for a key replaces an
// earlier one; when replaced frames pile up, the file is rewritten with the live ones.
//
// Every operation finishes before it returns, and a value put is visible to the next
// read. Writes, clears and compactions run one at a time, in the order in which they
// reach the box, on whichever thread calls them; reads are served from memory and may
// come from any thread, also while a write is under way on another one. Values are held
// in their encoded form: a large list costs its bytes, not a tree of them.
class Box final
{
public:
    // Performs one append at the file's current position and returns the bytes written,
    // or -1. The default writes everything; tests swap in one that fails part-way.
    using AppendFunction = std::function<qint64(QFileDevice &file, QByteArrayView bytes)>;
    // Opens the box file again after a compaction has replaced it; tests swap in one
    // that fails.
    using ReopenFunction = std::function<bool(QFile &file)>;

    ~Box();
    Q_DISABLE_COPY_MOVE(Box)

    QString name() const { return m_name; }
    // The box file, with the platform's separators.
    QString path() const;
    bool isOpen() const { return m_open; }

    std::optional<Json> get(const BoxKey &key) const;
    bool containsKey(const BoxKey &key) const;
    // The live keys, in the order of their frames in the file.
    QList<BoxKey> keys() const;
    qsizetype length() const;
    bool isEmpty() const { return length() == 0; }

    // One key's new value, or its removal (no encoder).
    struct Change
    {
        BoxKey key;
        frame::ValueEncoder encode;
    };
    // Appends the frames of all changes in one write, in their order. Removing a key that
    // is not there writes nothing for it. On failure neither memory nor the file change,
    // and the error comes back.
    std::expected<void, StoreError> write(std::vector<Change> changes);
    // The checksum of the live frame of a key: it tells one stored value from another
    // without reading it.
    std::optional<std::uint32_t> checksum(const BoxKey &key) const;

    // Appends the frames of all entries in one write. On failure neither memory nor the
    // file change, and the error comes back.
    std::expected<void, StoreError> put(
        const BoxKey &key, Json value, const frame::ListHints &hints = {});
    std::expected<void, StoreError> putAll(
        std::vector<std::pair<BoxKey, Json>> entries, const frame::ListHints &hints = {});
    // Cuts the file to 0 bytes and forgets every entry.
    std::expected<void, StoreError> clear();
    // Rewrites the file with the live frames only.
    std::expected<void, StoreError> compact();
    // Releases the file and its lock; later operations fail with Closed.
    void close();

    // Entries replaced or deleted since the file was last rewritten or cleared.
    qsizetype replacedEntries() const;
    // Goes up at every clear, a failed one included, so that work started before an
    // emptying can tell that its results belong to what was emptied.
    quint64 clearCount() const { return m_clears.load(); }
    void setAppendFunction(AppendFunction append);
    void setReopenFunction(ReopenFunction reopen);

private:
    friend class KeyValueStore;

    struct Entry
    {
        BoxKey key;
        qsizetype offset = 0;
        qsizetype length = 0;
        // The typed value is backing[valueStart, valueStart + valueSize): a block copied
        // out of the file at opening, or the buffer of the write that put it, shared.
        QByteArray backing;
        qsizetype valueStart = 0;
        qsizetype valueSize = 0;
        std::uint32_t checksum = 0;
    };
    struct KeyHash
    {
        size_t operator()(const QByteArray &bytes) const { return ::qHash(bytes); }
    };

    Box(QString directory, QString name);
    static std::expected<std::shared_ptr<Box>, StoreError> open(
        const QString &directory, const QString &name);
    std::expected<void, StoreError> load();
    std::expected<void, StoreError> setAside(const QString &reason);
    std::expected<void, StoreError> reopenFile();
    void compactIfWorthIt();
    void keepAsSpare(QByteArray &&backing);
    std::expected<void, StoreError> compactLocked();
    QString filePath(const QString &suffix) const;
    QString corruptCopyPath() const;

    QString m_directory;
    QString m_name;
    bool m_open = false;
    fileops::FileLock m_lock;
    QFile m_file;
    AppendFunction m_append;
    ReopenFunction m_reopen;
    // Held by every operation that changes the box or its file, for its whole length.
    std::recursive_mutex m_operation;
    // Held by whoever touches the entries: readers for a lookup, writers for a change.
    mutable std::mutex m_entriesLock;
    std::unordered_map<QByteArray, Entry, KeyHash> m_entries;
    qsizetype m_end = 0;
    qsizetype m_lastWriteSize = 0;
    QByteArray m_spareBuffer;
    qsizetype m_liveBytes = 0;
    qsizetype m_replaced = 0;
    std::atomic<quint64> m_clears = 0;
};

} // namespace vellora
