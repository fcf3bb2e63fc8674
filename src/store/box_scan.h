#pragma once

#include "store/frame_codec.h"

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

namespace vellora {

// A value frame that still holds its key after the walk.
struct LiveFrame
{
    BoxKey key;
    qsizetype offset = 0;
    qsizetype length = 0;
    qsizetype valueOffset = 0; // where the typed value starts, from the start of the file
    qsizetype valueLength = 0;
};

// What a walk over the bytes of a box file found.
struct BoxScan
{
    qsizetype framesRead = 0;
    qsizetype replacedEntries = 0;
    // End of the last valid frame: where a recovered file is cut.
    qsizetype validEnd = 0;
    std::optional<qsizetype> firstInvalidOffset;
    // In the order of their offsets.
    std::vector<LiveFrame> live;
    // A frame that passed its checksum but holds an unknown key kind, text that is not
    // UTF-8, or a live value that cannot be decoded.
    std::optional<QString> decodeError;
    qsizetype decodeErrorOffset = 0;

    qsizetype liveBytes() const;
};

// Files from this size on are outlined before they are scanned.
constexpr qsizetype outlineFrom = qsizetype(16) << 20;
// Past this many frames an outline is not worth its keys.
constexpr qsizetype outlineFrameLimit = 4096;

// What the length fields and keys of a large file say, before any checksum is checked:
// which frames would stay live, if all were sound. It lets work on the live values start
// while the checksums are checked. Nothing for a small file, or one of many frames.
std::optional<BoxScan> outlineBox(QByteArrayView bytes);

// Walks the frames from offset 0 to the first invalid one, checking every checksum and
// key, and validates the values that stay live; replaced values are never decoded.
// An outline of the same bytes lets the validation run beside the checksums.
BoxScan scanBox(QByteArrayView bytes, const std::optional<BoxScan> &outline = std::nullopt);

// Whether a valid frame starts anywhere after the frame at offset: then the damage sits
// in the middle of the file rather than in a torn last write. Answers true when the
// search grows too costly, erring towards keeping a copy.
bool validFrameFollows(QByteArrayView bytes, qsizetype offset);

} // namespace vellora
