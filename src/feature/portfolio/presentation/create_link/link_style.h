#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

class QPainter;
class QRectF;

namespace vellora {

// The fonts of the link dialogs and of the "Create Link" button. The dialogs are drawn at
// fixed logical sizes; only the row thumbnail's corners follow the window.
namespace LinkFonts {
QFont pickerTitle(); // 20, bold
QFont instruction(); // 14, regular
QFont search(); // 14, regular
QFont selectAll(); // 14, medium
QFont rowName(); // 16, bold
QFont noResults(); // 16, regular
QFont createLabel(); // 16, bold
QFont detailsTitle(); // 20, bold
QFont detailsText(); // 14, regular
QFont linkText(); // 12, bold
QFont topBarButton(); // 16, bold
} // namespace LinkFonts

namespace LinkColors {
QColor rowBorder(); // grey at 40 %
QColor copied(); // the copy icon once the link is on the clipboard
QColor focusRing();
} // namespace LinkColors

// Square check box: white with a dark border, or black with a white tick.
void paintLinkCheckBox(QPainter &painter, const QRectF &box, bool checked);
// A white close cross on a red disc.
void paintLinkCloseDisc(QPainter &painter, const QRectF &disc);
void paintLinkSearchIcon(QPainter &painter, const QRectF &box, const QColor &color);
void paintLinkCopyIcon(QPainter &painter, const QRectF &box, const QColor &color);
void paintLinkShareIcon(QPainter &painter, const QRectF &box, const QColor &color);
// A circle outline with an exclamation mark.
void paintLinkErrorOutline(QPainter &painter, const QRectF &box, const QColor &color);
// An indeterminate progress arc, turned by angle degrees.
void paintLinkSpinner(QPainter &painter, const QRectF &box, const QColor &color, int angle);

// A painted icon button of the dialogs (close, copy, share). The painter draws into the
// button's rectangle.
class LinkIconButton final : public QAbstractButton
{
    Q_OBJECT

public:
    enum class Icon { Close, Copy, Share };

    LinkIconButton(Icon icon, int size, QWidget *parent = nullptr);

    void setIconColor(const QColor &color);
    QColor iconColor() const { return m_color; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    Icon m_icon;
    int m_size;
    QColor m_color = Qt::black;
};

// The check box of the dialogs, painted as paintLinkCheckBox, with an optional label.
class LinkCheckBox final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit LinkCheckBox(const QString &label = {}, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    static constexpr int boxSize = 18;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};

} // namespace vellora
