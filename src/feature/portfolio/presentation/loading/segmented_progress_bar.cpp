#include "feature/portfolio/presentation/loading/segmented_progress_bar.h"

#include "core/screen_util.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace vellora {

namespace {
constexpr double segmentWidth = 68; // sp
constexpr double segmentHeight = 10; // sp
constexpr double barHeight = 30; // sp
} // namespace

QColor SegmentedProgressBar::trackColor()
{
    return QColor(0xE0, 0xE0, 0xE0);
}

QColor SegmentedProgressBar::fillColor()
{
    return QColor(0xFF, 0x98, 0x00);
}

SegmentedProgressBar::SegmentedProgressBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("segmentedProgressBar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&ScreenUtil::instance(), &ScreenUtil::metricsChanged, this,
        &SegmentedProgressBar::applyScale);
    applyScale();
}

void SegmentedProgressBar::applyScale()
{
    setFixedHeight(qRound(sp(barHeight)));
    updateGeometry();
    update();
}

void SegmentedProgressBar::setProgress(double progress)
{
    m_progress = std::clamp(progress, 0.0, 1.0);
    update();
}

double SegmentedProgressBar::segmentFill(double progress, int segment)
{
    const double a = progress / 0.2;
    // A figure such as 0.6 may land a hair below the segment's edge (0.6 / 0.2 is
    // 2.9999999999999996); it counts as that edge.
    const double n = std::floor(a + 1e-9);
    if (segment < n)
        return 1.0;
    if (segment > n)
        return 0.0;
    return std::clamp(a - n, 0.0, 1.0);
}

QList<QRectF> SegmentedProgressBar::segmentRects() const
{
    const double segment = sp(segmentWidth);
    const double height = sp(segmentHeight);
    // The segments keep their size; what the row has left over goes evenly between and
    // around them.
    const double spare = qMax(0.0, width() - segmentCount * segment);
    const double gap = spare / (segmentCount + 1);
    const double top = (this->height() - height) / 2;
    QList<QRectF> rects;
    for (int i = 0; i < segmentCount; ++i)
        rects << QRectF(gap + i * (segment + gap), top, segment, height);
    return rects;
}

QSize SegmentedProgressBar::sizeHint() const
{
    return QSize(qRound(segmentCount * sp(segmentWidth) + (segmentCount + 1) * sp(4)),
        qRound(sp(barHeight)));
}

QSize SegmentedProgressBar::minimumSizeHint() const
{
    return QSize(qRound(segmentCount * sp(segmentWidth)), qRound(sp(barHeight)));
}

void SegmentedProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QList<QRectF> rects = segmentRects();
    for (int i = 0; i < rects.size(); ++i) {
        const QRectF track = rects[i];
        const double radius = track.height() / 2;
        QPainterPath shape;
        shape.addRoundedRect(track, radius, radius);
        painter.fillPath(shape, trackColor());
        const double fill = segmentFill(m_progress, i);
        if (fill <= 0)
            continue;
        // The fill is the track's shape cut at the filled width, so its left end stays
        // rounded and its right end follows the track.
        painter.save();
        painter.setClipRect(
            QRectF(track.left(), track.top(), track.width() * fill, track.height()));
        painter.fillPath(shape, fillColor());
        painter.restore();
    }
}

} // namespace vellora
