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
};

// Walks the frames from offset 0 to the first invalid one, checking every checksum and
// key, and validates the values that stay live; replaced values are never decoded.
BoxScan scanBox(QByteArrayView bytes);

// Whether a valid frame starts anywhere after the frame at offset: then the damage sits
// in the middle of the file rather than in a torn last write. Answers true when the
// search grows too costly, erring towards keeping a copy.
bool validFrameFollows(QByteArrayView bytes, qsizetype offset);

} // namespace vellora
