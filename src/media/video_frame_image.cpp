/*
 * Turns a decoded video frame into a QImage on the processor. videoFrameImage() maps the frame,
 * sorts out its chroma planes by pixel format and hands them to convert420(), which fetches one
 * matrix for the frame and converts pixel by pixel in integers. Formats QImage can hold directly
 * are copied, and a null result falls back to QVideoFrame::toImage(). Plane pointers are used only
 * between map() and unmap().
 */
#include "media/video_frame_image.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <algorithm>
#include <array>

namespace vellora {

namespace {

// YUV to RGB in 16.16 fixed point for one colour space and range.
struct YuvMatrix
{
    int yOffset;
    int y; // luma scale
    int rV; // red from V
    int gU; // green from U (subtracted)
    int gV; // green from V (subtracted)
    int bU; // blue from U
};

// Adding 0.5 rounds to nearest only for positive values, so the green factors are kept positive
// and subtracted later; 1.164384 becomes 76309.
constexpr int fixed(double value)
{
    return int(value * 65536.0 + 0.5);
}

// Colour spaces other than BT.709, an undefined one included, get the BT.601 factors.
YuvMatrix matrixFor(const QVideoFrameFormat &format)
{
    const bool bt709 = format.colorSpace() == QVideoFrameFormat::ColorSpace_BT709;
    if (format.colorRange() == QVideoFrameFormat::ColorRange_Full) {
        return bt709 ? YuvMatrix { 0, fixed(1.0), fixed(1.5748), fixed(0.1873), fixed(0.4681),
            fixed(1.8556) }
                     : YuvMatrix { 0, fixed(1.0), fixed(1.402), fixed(0.344136), fixed(0.714136),
                           fixed(1.772) };
    }
    // Video range (16–235), what decoders give unless they say otherwise.
    return bt709 ? YuvMatrix { 16, fixed(1.164384), fixed(1.792741), fixed(0.213249),
        fixed(0.532909), fixed(2.112402) }
                 : YuvMatrix { 16, fixed(1.164384), fixed(1.596027), fixed(0.391762),
                       fixed(0.812968), fixed(2.017232) };
}

inline uchar clamp8(int fixedValue)
{
    // 32768 is one half in 16.16, so the shift rounds to nearest. YUV triples can fall outside
    // RGB, hence the clamp: video-range BT.601 with Y 235 and V 240 gives a red of about 434.
    return uchar(std::clamp((fixedValue + 32768) >> 16, 0, 255));
}

inline QRgb yuvToRgb(const YuvMatrix &m, int y, int u, int v)
{
    const int luma = (y - m.yOffset) * m.y;
    u -= 128;
    v -= 128;
    return qRgb(
        clamp8(luma + m.rV * v), clamp8(luma - m.gU * u - m.gV * v), clamp8(luma + m.bU * u));
}

// Planes of a 4:2:0 frame: chroma at half resolution, either as two planes (planar) or
// interleaved in one (semi-planar, with a step of 2).
struct ChromaPlanes
{
    const uchar *u;
    const uchar *v;
    int stride;
    int step;
};

QImage convert420(const QVideoFrame &frame, const ChromaPlanes &chroma)
{
    const int width = frame.width();
    const int height = frame.height();
    const YuvMatrix matrix = matrixFor(frame.surfaceFormat());
    QImage image(width, height, QImage::Format_RGB32);
    const uchar *luma = frame.bits(0);
    const int lumaStride = frame.bytesPerLine(0);
    for (int row = 0; row < height; ++row) {
        const uchar *y = luma + row * lumaStride;
        const uchar *u = chroma.u + (row / 2) * chroma.stride;
        const uchar *v = chroma.v + (row / 2) * chroma.stride;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(row));
        for (int column = 0; column < width; ++column) {
            // Two columns and two rows share one chroma sample: column 5 reads index 2 when
            // planar, index 4 when interleaved.
            const int c = (column / 2) * chroma.step;
            out[column] = yuvToRgb(matrix, y[column], u[c], v[c]);
        }
    }
    return image;
}

} // namespace

QImage videoFrameImage(const QVideoFrame &input)
{
    // map() is not const, so it needs a handle of its own; the copy shares the pixel data.
    QVideoFrame frame(input);
    if (!frame.isValid() || !frame.map(QVideoFrame::ReadOnly))
        return input.toImage();
    QImage image;
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_YUV420P:
        image = convert420(frame, { frame.bits(1), frame.bits(2), frame.bytesPerLine(1), 1 });
        break;
    case QVideoFrameFormat::Format_YV12:
        // YV12 stores V before U, so planes 1 and 2 swap.
        image = convert420(frame, { frame.bits(2), frame.bits(1), frame.bytesPerLine(1), 1 });
        break;
    case QVideoFrameFormat::Format_NV12:
        image = convert420(frame, { frame.bits(1), frame.bits(1) + 1, frame.bytesPerLine(1), 2 });
        break;
    case QVideoFrameFormat::Format_NV21:
        image = convert420(frame, { frame.bits(1) + 1, frame.bits(1), frame.bytesPerLine(1), 2 });
        break;
    default: {
        const QImage::Format format
            = QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat());
        if (format != QImage::Format_Invalid) {
            // This QImage only wraps the mapped memory, so copy() has to take the pixels before
            // unmap().
            image = QImage(
                frame.bits(0), frame.width(), frame.height(), frame.bytesPerLine(0), format)
                        .copy();
        }
    }
    }
    frame.unmap();
    return image.isNull() ? input.toImage() : image;
}

} // namespace vellora
