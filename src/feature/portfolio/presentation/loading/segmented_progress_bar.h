#pragma once

#include <QColor>
#include <QWidget>

namespace vellora {

// Five rounded segments that fill from the left as the progress grows: each stands for
// a fifth of the way.
class SegmentedProgressBar final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int segmentCount = 5;
    static QColor trackColor();
    static QColor fillColor();

    explicit SegmentedProgressBar(QWidget *parent = nullptr);

    // progress: 0 to 1.
    void setProgress(double progress);
    double progress() const { return m_progress; }

    // How much of segment i (0 to 4) is filled, 0 to 1.
    static double segmentFill(double progress, int segment);
    // The segment rectangles in this widget, left to right.
    QList<QRectF> segmentRects() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyScale();

    double m_progress = 0;
};

} // namespace vellora
