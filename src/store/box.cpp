#include "store/box.h"

#include "core/errors.h"
#include "store/box_scan.h"
#include "store/key_value_store.h"
#include "store/store_logging.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vellora {

namespace {

constexpr qsizetype copyBufferSize = qsizetype(1) << 20;
// Values put as trees that encode to at least this many bytes are let go on a pool thread.
constexpr qsizetype releaseElsewhereFrom = qsizetype(256) << 10;
constexpr qsizetype compactionEntryThreshold = 60;
constexpr double compactionRatio = 0.15;
constexpr qsizetype compactionByteThreshold = qsizetype(64) << 20;
// The largest buffer kept in memory for the next write, and above which a value's buffer
// keeps no room to spare. A project list of a hundred thousand encodes to some 200 MB:
// kept until the next Sync, minutes later, it would double what the list costs in memory
// to save that one write the page faults of a fresh block, on the writer's thread.
constexpr qsizetype spareBufferLimit = qsizetype(64) << 20;

// The allocator keeps the small blocks of a tree let go of in lists that the next large
// request of any thread merges first: after a large tree, that is some 15 ms spent by
// whoever asks next, often the writer's next put. Merged here, on the thread that let the
// tree go, the memory also goes back to the system.
void mergeFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

bool sharesOneBlock(qsizetype liveBytes, qsizetype validEnd)
{
    return liveBytes * 2 >= validEnd;
}

// Fills block with the front of bytes.
void copyInto(QByteArray &block, QByteArrayView bytes)
{
    fileops::prefault(block.data(), std::size_t(block.size()));
    std::memcpy(block.data(), bytes.data(), std::size_t(block.size()));
}

StoreError ioError(const QString &message)
{
    return StoreError { StoreErrorKind::Io, message };
}

StoreError closedError()
{
    return StoreError { StoreErrorKind::Closed, QStringLiteral("The box is closed.") };
}

qint64 writeAll(QFileDevice &file, QByteArrayView bytes)
{
    return file.write(bytes.data(), bytes.size());
}

// A box holds one account's data: only its owner may read it.
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ReadUser | QFileDevice::WriteUser;

// Why a write fell short. A write that stops early without an error of its own (a full
// disk, for one) leaves the device saying "Unknown error", which tells nobody anything.
QString writeFailure(const QFileDevice &file, qint64 written, qint64 expected)
{
    if (written >= 0 && written < expected && file.error() == QFileDevice::NoError)
        return QStringLiteral("only %1 of %2 bytes were written (is the disk full?)")
            .arg(written)
            .arg(expected);
    if (file.error() == QFileDevice::NoError)
        return QStringLiteral("the write failed");
    return file.errorString();
}

bool openReadWrite(QFile &file)
{
    return file.open(QIODevice::ReadWrite | QIODevice::Unbuffered, ownerOnly);
}

} // namespace

Box::Box(QString directory, QString name)
    : m_directory(std::move(directory))
    , m_name(std::move(name))
    , m_append(writeAll)
    , m_reopen(openReadWrite)
{
}

Box::~Box()
{
    close();
}

QString Box::filePath(const QString &suffix) const
{
    return QDir(m_directory).filePath(m_name + suffix);
}

QString Box::path() const
{
    return QDir::toNativeSeparators(filePath(KeyValueStore::dataExtension));
}

QString Box::corruptCopyPath() const
{
    const QString base = filePath(KeyValueStore::dataExtension) + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzz"));
    QString candidate = base;
    for (int i = 2; QFileInfo::exists(candidate); ++i)
        candidate = base + u'-' + QString::number(i);
    return candidate;
}

std::expected<std::shared_ptr<Box>, StoreError> Box::open(
    const QString &directory, const QString &name)
{
    std::shared_ptr<Box> box(new Box(directory, name));
    // The lock comes first: until it is held, another process may own these files.
    auto lock = fileops::FileLock::acquire(box->filePath(KeyValueStore::lockExtension));
    if (!lock)
        return std::unexpected(lock.error());
    box->m_lock = std::move(*lock);
    if (auto loaded = box->load(); !loaded) {
        box->close();
        return std::unexpected(loaded.error());
    }
    box->m_open = true;
    return box;
}

std::expected<void, StoreError> Box::load()
{
    const QString boxPath = filePath(KeyValueStore::dataExtension);
    const QString compactPath = filePath(KeyValueStore::compactionExtension);
    if (QFileInfo::exists(boxPath)) {
        // A compaction that did not reach its rename: the box file is still the whole box.
        if (QFileInfo::exists(compactPath))
            QFile::remove(compactPath);
    } else if (QFileInfo::exists(compactPath)) {
        qCWarning(lcStore).noquote() << "Restoring compacted file.";
        QString error;
        if (!fileops::replaceFile(compactPath, boxPath, &error))
            return std::unexpected(ioError(QStringLiteral("Could not restore %1: %2")
                                               .arg(QDir::toNativeSeparators(compactPath), error)));
    }

    m_file.setFileName(boxPath);
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered, ownerOnly))
        return std::unexpected(
            ioError(QStringLiteral("Could not open %1: %2").arg(path(), m_file.errorString())));
    // A box made by an earlier build may be readable by others.
    if ((m_file.permissions() & ~ownerOnly) != 0 && !m_file.setPermissions(ownerOnly))
        qCWarning(lcStore).noquote()
            << QStringLiteral("Could not make %1 private: %2").arg(path(), m_file.errorString());
    std::optional<fileops::FileView> view(std::in_place, m_file);
    if (!view->isValid())
        return std::unexpected(
            ioError(QStringLiteral("Could not read %1: %2").arg(path(), m_file.errorString())));
    const QByteArrayView bytes = view->bytes();

    // A large file whose live frames fill most of it is copied into memory on a second
    // thread while it is scanned, on the strength of its outline; the copy serves when the
    // scan agrees with the outline on where the valid frames end.
    const std::optional<BoxScan> outline = outlineBox(bytes);
    QByteArray early;
    std::jthread copier;
    if (outline && sharesOneBlock(outline->liveBytes(), outline->validEnd)) {
        early = QByteArray(outline->validEnd, Qt::Uninitialized);
        try {
            copier = std::jthread([&early, bytes] { copyInto(early, bytes); });
        } catch (const std::system_error &) {
            early = QByteArray(); // no thread to be had: copied after the scan
        }
    }
    BoxScan scan = scanBox(bytes, outline);
    if (copier.joinable())
        copier.join();
    if (scan.decodeError) {
        view.reset();
        if (auto setAsideDone = setAside(*scan.decodeError); !setAsideDone)
            return setAsideDone;
        scan = BoxScan {};
    } else if (scan.firstInvalidOffset && validFrameFollows(bytes, *scan.firstInvalidOffset)) {
        // Good frames lie beyond the damage; cutting them off must not be the end of them.
        const QString copyPath = corruptCopyPath();
        QFile copy(copyPath);
        if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly)
            || copy.write(bytes.data(), bytes.size()) != bytes.size() || !fileops::syncFile(copy)) {
            copy.remove();
            return std::unexpected(
                ioError(QStringLiteral("Could not keep a copy of the damaged box %1: %2")
                            .arg(path(), copy.errorString())));
        }
        const QString message = QStringLiteral("Box %1 is damaged at offset %2 with valid frames "
                                               "after it; kept a copy of the whole file as %3.");
        qCWarning(lcStore).noquote() << message.arg(path())
                                            .arg(*scan.firstInvalidOffset)
                                            .arg(QDir::toNativeSeparators(copyPath));
    }

    const qsizetype liveBytes = scan.liveBytes();
    // The live values move into memory: one block shared by all when they fill most of
    // the file, a copy each otherwise, so that replaced frames take no memory.
    QByteArray block;
    const bool shareBlock = sharesOneBlock(liveBytes, scan.validEnd);
    if (shareBlock && early.size() == scan.validEnd) {
        block = std::move(early);
    } else if (shareBlock && scan.validEnd > 0) {
        block = QByteArray(scan.validEnd, Qt::Uninitialized);
        copyInto(block, bytes);
    }
    early = QByteArray();
    m_entries.reserve(scan.live.size());
    for (const LiveFrame &frame : scan.live) {
        Entry entry { frame.key, frame.offset, frame.length, {}, 0, frame.valueLength,
            qFromLittleEndian<std::uint32_t>(bytes.data() + frame.offset + frame.length - 4) };
        if (shareBlock) {
            entry.backing = block;
            entry.valueStart = frame.valueOffset;
        } else {
            entry.backing = bytes.sliced(frame.valueOffset, frame.valueLength).toByteArray();
        }
        m_entries.emplace(frame.key.encoded(), std::move(entry));
    }
    view.reset();

    if (scan.firstInvalidOffset) {
        qCWarning(lcStore).noquote() << "Recovering corrupted box.";
        if (!m_file.resize(scan.validEnd))
            return std::unexpected(
                ioError(QStringLiteral("Could not cut %1: %2").arg(path(), m_file.errorString())));
    }
    m_end = scan.validEnd;
    m_liveBytes = liveBytes;
    m_replaced = scan.replacedEntries;
    return {};
}

std::expected<void, StoreError> Box::setAside(const QString &reason)
{
    const QString boxPath = filePath(KeyValueStore::dataExtension);
    const QString copyPath = corruptCopyPath();
    m_file.close();
    QString error;
    if (!fileops::replaceFile(boxPath, copyPath, &error)) {
        return std::unexpected(StoreError { StoreErrorKind::Corrupt,
            QStringLiteral("%1 cannot be read (%2) and could not be set aside: %3")
                .arg(path(), reason, error) });
    }
    fileops::syncDirectory(m_directory);
    const QString message
        = QStringLiteral("Box %1 cannot be read (%2); kept it as %3 and started an empty box.");
    qCWarning(lcStore).noquote() << message.arg(path(), reason, QDir::toNativeSeparators(copyPath));
    m_file.setFileName(boxPath);
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered | QIODevice::Truncate, ownerOnly))
        return std::unexpected(
            ioError(QStringLiteral("Could not create %1: %2").arg(path(), m_file.errorString())));
    return {};
}

std::optional<Json> Box::get(const BoxKey &key) const
{
    // The bytes are shared, not copied: the decoding runs outside the lock, so that a
    // writer on another thread never waits for a reader's decoding.
    QByteArray backing;
    qsizetype start = 0;
    qsizetype size = 0;
    {
        const std::lock_guard lock(m_entriesLock);
        const auto it = m_entries.find(key.encoded());
        if (it == m_entries.end())
            return std::nullopt;
        backing = it->second.backing;
        start = it->second.valueStart;
        size = it->second.valueSize;
    }
    // Decoding costs about what copying a kept tree would, so values stay in their compact
    // form and are decoded at every read.
    try {
        return frame::decodeValue(
            QByteArrayView(backing).sliced(start, size), frame::TextCheck::AlreadyValidated);
    } catch (const DataError &error) {
        // Values are validated when they enter memory, so this is a bug, not bad data.
        qCCritical(lcStore).noquote() << QStringLiteral("Could not decode \"%1\" of %2: %3")
                                             .arg(key.displayText(), path(), error.text());
        return std::nullopt;
    }
}

bool Box::containsKey(const BoxKey &key) const
{
    const std::lock_guard lock(m_entriesLock);
    return m_entries.contains(key.encoded());
}

qsizetype Box::length() const
{
    const std::lock_guard lock(m_entriesLock);
    return qsizetype(m_entries.size());
}

qsizetype Box::replacedEntries() const
{
    const std::lock_guard lock(m_entriesLock);
    return m_replaced;
}

std::optional<std::uint32_t> Box::checksum(const BoxKey &key) const
{
    const std::lock_guard lock(m_entriesLock);
    const auto it = m_entries.find(key.encoded());
    if (it == m_entries.end())
        return std::nullopt;
    return it->second.checksum;
}

QList<BoxKey> Box::keys() const
{
    const std::lock_guard lock(m_entriesLock);
    std::vector<const Entry *> entries;
    entries.reserve(m_entries.size());
    for (const auto &[encoded, entry] : m_entries)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
        [](const Entry *a, const Entry *b) { return a->offset < b->offset; });
    QList<BoxKey> keys;
    keys.reserve(qsizetype(entries.size()));
    for (const Entry *entry : entries)
        keys.append(entry->key);
    return keys;
}

void Box::setAppendFunction(AppendFunction append)
{
    const std::lock_guard operation(m_operation);
    m_append = append ? std::move(append) : AppendFunction(writeAll);
}

void Box::setReopenFunction(ReopenFunction reopen)
{
    const std::lock_guard operation(m_operation);
    m_reopen = reopen ? std::move(reopen) : ReopenFunction(openReadWrite);
}

std::expected<void, StoreError> Box::put(
    const BoxKey &key, Json value, const frame::ListHints &hints)
{
    std::vector<std::pair<BoxKey, Json>> entries;
    entries.emplace_back(key, std::move(value));
    return putAll(std::move(entries), hints);
}

std::expected<void, StoreError> Box::putAll(
    std::vector<std::pair<BoxKey, Json>> entries, const frame::ListHints &hints)
{
    const std::lock_guard operation(m_operation);
    std::vector<Change> changes;
    changes.reserve(entries.size());
    for (const auto &[key, value] : entries) {
        changes.push_back({ key,
            [&value, &hints](QByteArray &out) { return frame::appendValue(out, value, hints); } });
    }
    auto written = write(std::move(changes));
    // The box keeps the bytes, not the tree it was given. Taking a large tree apart costs
    // about as much as encoding it, and nobody waits for that: a pool thread does it.
    if (written && m_lastWriteSize >= releaseElsewhereFrom) {
        QThreadPool::globalInstance()->start(
            [held = std::make_shared<decltype(entries)>(std::move(entries))] {
                held->clear();
                mergeFreedMemory();
            });
    }
    return written;
}

std::expected<void, StoreError> Box::write(std::vector<Change> changes)
{
    const std::lock_guard operation(m_operation);
    if (!m_open)
        return std::unexpected(closedError());
    // How long the values are that these replace.
    qsizetype replacing = 0;
    {
        const std::lock_guard lock(m_entriesLock);
        // Removing what is not there is no change.
        std::erase_if(changes, [this](const Change &change) {
            return !change.encode && !m_entries.contains(change.key.encoded());
        });
        for (const Change &change : changes) {
            const auto it = m_entries.find(change.key.encoded());
            if (change.encode && it != m_entries.end())
                replacing += it->second.length;
        }
    }
    if (changes.empty())
        return {};
    if (auto reopened = reopenFile(); !reopened)
        return reopened;

    // A fresh buffer every time: the values stay in memory as slices of it, so it must
    // not be written over by the next write.
    // The buffer of a value that a write replaced, when nobody reads it any longer, serves
    // again: a fresh block the size of a large list costs a page fault per page, and makes
    // the allocator sort through every small block freed since.
    QByteArray buffer = std::exchange(m_spareBuffer, QByteArray());
    buffer.resize(0);
    // About the size of what it replaces, else of the last write: a list written again is
    // about as long, and growing the buffer step by step would copy it over and over, and
    // leave it up to twice the list's size (a favourite mark written in between is no
    // guide to the next list).
    const qsizetype expected = replacing > 0 ? replacing : m_lastWriteSize;
    buffer.reserve(std::max(qsizetype(4096), expected + expected / 8));
    struct Placed
    {
        qsizetype start = 0;
        qsizetype valueStart = 0;
        std::uint32_t checksum = 0;
    };
    std::vector<Placed> placed;
    placed.reserve(changes.size());
    for (const Change &change : changes) {
        if (!change.key.isValid())
            return std::unexpected(StoreError { StoreErrorKind::InvalidKey,
                QStringLiteral("A text key holds at most 255 UTF-8 bytes.") });
        const qsizetype start = buffer.size();
        auto written = frame::appendFrame(buffer, change.key, change.encode);
        if (!written)
            return std::unexpected(StoreError { StoreErrorKind::InvalidValue,
                QStringLiteral("Cannot store \"%1\": %2")
                    .arg(change.key.displayText(), written.error()) });
        placed.push_back({ start, start + 4 + change.key.encoded().size(), *written });
    }

    // Always write at the end of the last good frame, so that a failed write never leaves
    // a half frame in front of the next one.
    const bool sought = m_file.seek(m_end);
    const qint64 wrote = sought ? m_append(m_file, buffer) : -1;
    if (wrote != buffer.size()) {
        const QString reason = writeFailure(m_file, wrote, buffer.size());
        m_file.resize(m_end);
        return std::unexpected(
            ioError(QStringLiteral("Could not write to %1: %2").arg(path(), reason)));
    }

    // Too large to serve again, the buffer gives back the room it grew beyond its bytes
    // (for a block of that size the allocator shrinks it where it is).
    if (buffer.capacity() > spareBufferLimit)
        buffer.squeeze();
    {
        const std::lock_guard lock(m_entriesLock);
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const qsizetype end = i + 1 < changes.size() ? placed[i + 1].start : buffer.size();
            const qsizetype length = end - placed[i].start;
            const QByteArray &encoded = changes[i].key.encoded();
            if (!changes[i].encode) {
                // A removal frame only marks the old one dead; it is never live itself.
                const auto it = m_entries.find(encoded);
                ++m_replaced;
                m_liveBytes -= it->second.length;
                keepAsSpare(std::move(it->second.backing));
                m_entries.erase(it);
                continue;
            }
            Entry entry { changes[i].key, m_end + placed[i].start, length, buffer,
                placed[i].valueStart, length - 4 - (placed[i].valueStart - placed[i].start),
                placed[i].checksum };
            auto [it, inserted] = m_entries.try_emplace(encoded);
            if (!inserted) {
                ++m_replaced;
                m_liveBytes -= it->second.length;
                keepAsSpare(std::move(it->second.backing));
            }
            m_liveBytes += entry.length;
            it->second = std::move(entry);
        }
    }
    m_end += buffer.size();
    m_lastWriteSize = buffer.size();
    compactIfWorthIt();
    return {};
}

void Box::keepAsSpare(QByteArray &&backing)
{
    // Only a block that held nothing but the replaced value is free now; a block shared
    // with other live values, or with a reader, stays theirs.
    if (backing.isDetached() && backing.capacity() > m_spareBuffer.capacity()
        && backing.capacity() <= spareBufferLimit)
        m_spareBuffer = std::move(backing);
}

void Box::compactIfWorthIt()
{
    const bool manyReplaced = m_replaced > compactionEntryThreshold
        && (m_entries.empty() || double(m_replaced) / double(m_entries.size()) > compactionRatio);
    // Few but large replaced values can still waste most of the disk.
    const qsizetype deadBytes = m_end - m_liveBytes;
    const bool muchDead = deadBytes > compactionByteThreshold && deadBytes > m_liveBytes;
    if (!manyReplaced && !muchDead)
        return;
    // The write itself has succeeded; a failed compaction only leaves the file longer.
    if (auto compacted = compactLocked(); !compacted)
        qCWarning(lcStore).noquote() << compacted.error().message;
}

std::expected<void, StoreError> Box::compact()
{
    const std::lock_guard operation(m_operation);
    return compactLocked();
}

std::expected<void, StoreError> Box::compactLocked()
{
    if (!m_open)
        return std::unexpected(closedError());
    if (auto reopened = reopenFile(); !reopened)
        return reopened;

    std::vector<Entry *> entries;
    entries.reserve(m_entries.size());
    for (auto &[encoded, entry] : m_entries)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
        [](const Entry *a, const Entry *b) { return a->offset < b->offset; });

    const QString boxPath = filePath(KeyValueStore::dataExtension);
    const QString compactPath = filePath(KeyValueStore::compactionExtension);
    QFile target(compactPath);
    const auto fail = [&](const QString &message) {
        target.close();
        target.remove();
        return std::unexpected(ioError(message));
    };
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered, ownerOnly))
        return fail(QStringLiteral("Could not compact box: %1").arg(target.errorString()));

    std::vector<qsizetype> newOffsets;
    newOffsets.reserve(entries.size());
    QByteArray chunk(copyBufferSize, Qt::Uninitialized);
    QByteArray pending;
    pending.reserve(copyBufferSize);
    qsizetype written = 0;
    for (const Entry *entry : entries) {
        if (!m_file.seek(entry->offset))
            return fail(QStringLiteral("Could not compact box: Unexpected EOF."));
        newOffsets.push_back(written);
        for (qsizetype left = entry->length; left > 0;) {
            const qsizetype step = std::min(left, copyBufferSize - pending.size());
            if (m_file.read(chunk.data(), step) != step)
                return fail(QStringLiteral("Could not compact box: Unexpected EOF."));
            pending.append(chunk.constData(), step);
            left -= step;
            if (pending.size() == copyBufferSize) {
                if (const qint64 wrote = target.write(pending); wrote != pending.size())
                    return fail(QStringLiteral("Could not compact box: %1")
                                    .arg(writeFailure(target, wrote, pending.size())));
                pending.clear();
            }
        }
        written += entry->length;
    }
    if (!pending.isEmpty()) {
        if (const qint64 wrote = target.write(pending); wrote != pending.size())
            return fail(QStringLiteral("Could not compact box: %1")
                            .arg(writeFailure(target, wrote, pending.size())));
    }
    // The new file must be whole on disk before it replaces the old one; after a power cut
    // either file is then complete.
    if (!fileops::syncFile(target))
        return fail(QStringLiteral("Could not compact box: %1").arg(target.errorString()));
    target.close();

    m_file.close();
    QString error;
    if (!fileops::replaceFile(compactPath, boxPath, &error)) {
        target.remove();
        if (auto reopened = reopenFile(); !reopened)
            return reopened;
        return std::unexpected(ioError(QStringLiteral("Could not compact box: %1").arg(error)));
    }
    if (!fileops::syncDirectory(m_directory))
        qCWarning(lcStore) << "Could not flush the directory of" << path();

    // The file on disk is the new one now, whether or not it opens.
    {
        const std::lock_guard lock(m_entriesLock);
        for (std::size_t i = 0; i < entries.size(); ++i)
            entries[i]->offset = newOffsets[i];
        m_replaced = 0;
    }
    m_end = written;
    m_liveBytes = written;
    return reopenFile();
}

std::expected<void, StoreError> Box::reopenFile()
{
    if (m_file.isOpen())
        return {};
    m_file.setFileName(filePath(KeyValueStore::dataExtension));
    if (m_reopen(m_file))
        return {};
    const QString reason = m_file.errorString();
    // The box keeps its entries and its lock, so reads go on and no other process takes
    // the files over; writes fail, leaving memory as it is, and try the file again.
    return std::unexpected(ioError(QStringLiteral("Could not reopen %1: %2").arg(path(), reason)));
}

std::expected<void, StoreError> Box::clear()
{
    const std::lock_guard operation(m_operation);
    ++m_clears;
    if (!m_open)
        return std::unexpected(closedError());
    if (auto reopened = reopenFile(); !reopened)
        return reopened;
    if (!m_file.resize(0))
        return std::unexpected(
            ioError(QStringLiteral("Could not clear %1: %2").arg(path(), m_file.errorString())));
    {
        const std::lock_guard lock(m_entriesLock);
        m_entries.clear();
        m_replaced = 0;
    }
    m_end = 0;
    m_liveBytes = 0;
    return {};
}

void Box::close()
{
    const std::lock_guard operation(m_operation);
    m_open = false;
    m_file.close();
    m_lock.release();
    const std::lock_guard lock(m_entriesLock);
    m_entries.clear();
}

} // namespace vellora
