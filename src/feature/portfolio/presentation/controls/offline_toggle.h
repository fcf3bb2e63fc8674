#pragma once

#include <QAbstractButton>
#include <QColor>

class QPainter;

namespace vellora {

// The "Available offline" switch beside the favourites switch: a down-arrow into a tray,
// outlined white when off, filled green when on. Unlike the favourites switch it narrows
// the grid by itself; nothing is sent to the state holder.
class OfflineToggle final : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int iconSize = 34;

    explicit OfflineToggle(QWidget *parent = nullptr);
    QSize sizeHint() const override { return { iconSize + 8, iconSize + 8 }; }

    static QColor green();
    // The mark of a packed project: a green disc with a white arrow into a tray.
    static void paintMark(QPainter &painter, const QRectF &box);
    // The arrow into a tray alone, in `color`.
    static void paintGlyph(QPainter &painter, const QRectF &box, const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
};

} // namespace vellora
