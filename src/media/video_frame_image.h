#pragma once

#include <QImage>

class QVideoFrame;

namespace vellora {

// A video frame as a picture, converted on the processor for the formats decoders give
// (planar and semi-planar 4:2:0 YUV, 32-bit RGB). QVideoFrame::toImage() goes through an
// offscreen graphics context instead, which on a software renderer compiles its shaders
// on the first frame and holds the window for a third of a second; other formats still
// take that way.
QImage videoFrameImage(const QVideoFrame &frame);

} // namespace vellora
