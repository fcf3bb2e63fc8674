#include "store/box_scan.h"

#include "store/crc32.h"

#include <QHash>
#include <QtEndian>
#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>

namespace vellora {

namespace {

// The frame at offset, if it is whole and its checksum matches: its length, else 0.
qsizetype validFrameLength(QByteArrayView bytes, qsizetype offset)
{
    if (bytes.size() - offset < 4)
        return 0;
    // The length counts the whole frame, its own 4 bytes and the closing checksum included; the
    // checksum covers all but itself.
    const qsizetype length = qFromLittleEndian<std::uint32_t>(bytes.data() + offset);
    if (length < frame::minFrameLength || length > bytes.size() - offset)
        return 0;
    const auto stored = qFromLittleEndian<std::uint32_t>(bytes.data() + offset + length - 4);
    if (crc32(bytes.sliced(offset, length - 4)) != stored)
        return 0;
    return length;
}

// The frame at offset as its length field says, checksum unchecked: its length, else 0.
qsizetype plausibleFrameLength(QByteArrayView bytes, qsizetype offset)
{
    if (bytes.size() - offset < 4)
        return 0;
    const qsizetype length = qFromLittleEndian<std::uint32_t>(bytes.data() + offset);
    return length < frame::minFrameLength || length > bytes.size() - offset ? 0 : length;
}

} // namespace

namespace {

enum class Checksums { Check, Skip };

// The walk from offset 0: frames and keys, and checksums unless skipped. Stops with no
// live frames once it has read more than frameLimit frames.
BoxScan walkFrames(QByteArrayView bytes, Checksums checksums, qsizetype frameLimit)
{
    BoxScan scan;
    QHash<QByteArray, LiveFrame> live;
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const qsizetype length = checksums == Checksums::Check
            ? validFrameLength(bytes, offset)
            : plausibleFrameLength(bytes, offset);
        if (length == 0) {
            scan.firstInvalidOffset = offset;
            break;
        }
        const QByteArrayView body = bytes.sliced(offset + 4, length - 8);
        qsizetype keySize = 0;
        const std::optional<BoxKey> key = BoxKey::decode(body, &keySize);
        if (!key) {
            scan.decodeError
                = QStringLiteral("Frame at offset %1 has a malformed key.").arg(offset);
            scan.decodeErrorOffset = offset;
            return scan;
        }
        if (++scan.framesRead > frameLimit)
            return scan;
        if (keySize == body.size()) {
            if (live.remove(key->encoded()))
                ++scan.replacedEntries;
        } else {
            LiveFrame &entry = live[key->encoded()];
            if (entry.length != 0)
                ++scan.replacedEntries;
            entry = LiveFrame { *key, offset, length, offset + 4 + keySize, body.size() - keySize };
        }
        offset += length;
    }
    scan.validEnd = offset;

    scan.live.reserve(std::size_t(live.size()));
    for (auto it = live.cbegin(); it != live.cend(); ++it)
        scan.live.push_back(it.value());
    std::sort(scan.live.begin(), scan.live.end(),
        [](const LiveFrame &a, const LiveFrame &b) { return a.offset < b.offset; });
    return scan;
}

struct Validation
{
    std::optional<QString> error;
    qsizetype offset = 0;
};

// The first live value, in the order of the file, that does not validate.
Validation validateFrames(QByteArrayView bytes, const std::vector<LiveFrame> &live)
{
    for (const LiveFrame &entry : live) {
        const QString error
            = frame::validateValue(bytes.sliced(entry.valueOffset, entry.valueLength));
        if (!error.isEmpty())
            return { QStringLiteral("Value of \"%1\" at offset %2: %3")
                         .arg(entry.key.displayText())
                         .arg(entry.offset)
                         .arg(error),
                entry.offset };
    }
    return {};
}

bool sameFrames(const std::vector<LiveFrame> &a, const std::vector<LiveFrame> &b)
{
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const LiveFrame &x, const LiveFrame &y) {
            return x.offset == y.offset && x.length == y.length;
        });
}

} // namespace

qsizetype BoxScan::liveBytes() const
{
    qsizetype total = 0;
    for (const LiveFrame &frame : live)
        total += frame.length;
    return total;
}

std::optional<BoxScan> outlineBox(QByteArrayView bytes)
{
    if (bytes.size() < outlineFrom)
        return std::nullopt;
    BoxScan outline = walkFrames(bytes, Checksums::Skip, outlineFrameLimit);
    if (outline.decodeError || outline.framesRead > outlineFrameLimit)
        return std::nullopt;
    return outline;
}

BoxScan scanBox(QByteArrayView bytes, const std::optional<BoxScan> &outline)
{
    // The values that the outline says are live are validated on a second thread while
    // this one checks the checksums: both read every byte, and neither needs the other
    // unless the file is damaged, when the validation runs again on what is live.
    Validation early;
    bool earlyDone = false;
    std::jthread validator;
    if (outline && !outline->live.empty()) {
        try {
            validator = std::jthread([&] {
                try {
                    early = validateFrames(bytes, outline->live);
                    earlyDone = true;
                } catch (...) {
                    // Out of memory for a message: the validation below runs again.
                }
            });
        } catch (const std::system_error &) {
            // No thread to be had: the validation runs after the checksums.
        }
    }
    BoxScan scan = walkFrames(bytes, Checksums::Check, std::numeric_limits<qsizetype>::max());
    if (validator.joinable())
        validator.join();
    if (scan.decodeError)
        return scan;
    const Validation validation = earlyDone && sameFrames(outline->live, scan.live)
        ? std::move(early)
        : validateFrames(bytes, scan.live);
    if (validation.error) {
        scan.decodeError = validation.error;
        scan.decodeErrorOffset = validation.offset;
    }
    return scan;
}

bool validFrameFollows(QByteArrayView bytes, qsizetype offset)
{
    // A random tail rarely passes the cheap tests below, but a hostile one could make
    // every offset a candidate; past this many checksummed bytes, assume the worst.
    const qsizetype budget = std::max<qsizetype>(qsizetype(64) << 20, 4 * (bytes.size() - offset));
    qsizetype spent = 0;
    for (qsizetype at = offset + 1; bytes.size() - at >= frame::minFrameLength; ++at) {
        const qsizetype length = qFromLittleEndian<std::uint32_t>(bytes.data() + at);
        if (length < frame::minFrameLength || length > bytes.size() - at)
            continue;
        const auto keyKind = std::uint8_t(bytes[at + 4]);
        if (keyKind > 1)
            continue;
        // Charged before the checksum is computed. With 100 MiB left the budget is 400 MiB, with
        // 10 MiB it is 64 MiB.
        spent += length;
        if (spent > budget)
            return true;
        if (validFrameLength(bytes, at) != 0)
            return true;
    }
    return false;
}

} // namespace vellora
