/*
 * Replays the frames of a box in file order to find out which key holds which value, and judges
 * what lies behind a bad frame. scanBox keeps the latest frame per encoded key in a hash, drops a
 * key on a frame without a value, then sorts the survivors and validates their values. Both
 * scanBox and validFrameFollows rest on validFrameLength, whose result of 0 means that no valid
 * frame starts there.
 */
#include "store/box_scan.h"

#include "store/crc32.h"

#include <QHash>
#include <QtEndian>
#include <algorithm>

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

} // namespace

BoxScan scanBox(QByteArrayView bytes)
{
    BoxScan scan;
    QHash<QByteArray, LiveFrame> live;
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const qsizetype length = validFrameLength(bytes, offset);
        if (length == 0) {
            scan.firstInvalidOffset = offset;
            break;
        }
        const QByteArrayView body = bytes.sliced(offset + 4, length - 8);
        qsizetype keySize = 0;
        const std::optional<BoxKey> key = BoxKey::decode(body, &keySize);
        if (!key) {
            // This path returns early: live stays empty and validEnd stays 0.
            scan.decodeError
                = QStringLiteral("Frame at offset %1 has a malformed key.").arg(offset);
            scan.decodeErrorOffset = offset;
            return scan;
        }
        ++scan.framesRead;
        if (keySize == body.size()) {
            if (live.remove(key->encoded()))
                ++scan.replacedEntries;
        } else {
            LiveFrame &entry = live[key->encoded()];
            // A new hash entry starts with length 0, which no valid frame has.
            if (entry.length != 0)
                ++scan.replacedEntries;
            // For text key "a" with a Null value at offset 100, the frame takes 4 + 3 + 1 + 4 = 12
            // bytes, so the value starts at 107 and is 12 - 8 - 3 = 1 byte long.
            entry = LiveFrame { *key, offset, length, offset + 4 + keySize, body.size() - keySize };
        }
        offset += length;
    }
    scan.validEnd = offset;

    scan.live.reserve(std::size_t(live.size()));
    for (auto it = live.cbegin(); it != live.cend(); ++it)
        scan.live.push_back(it.value());
    // The hash yields its entries in no set order; sorting also makes the reported value error the
    // one nearest the start of the file.
    std::sort(scan.live.begin(), scan.live.end(),
        [](const LiveFrame &a, const LiveFrame &b) { return a.offset < b.offset; });
    for (const LiveFrame &entry : scan.live) {
        const QString error
            = frame::validateValue(bytes.sliced(entry.valueOffset, entry.valueLength));
        if (!error.isEmpty()) {
            scan.decodeError = QStringLiteral("Value of \"%1\" at offset %2: %3")
                                   .arg(entry.key.displayText())
                                   .arg(entry.offset)
                                   .arg(error);
            scan.decodeErrorOffset = entry.offset;
            break;
        }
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
