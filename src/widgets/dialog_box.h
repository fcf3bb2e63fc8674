#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

class QFont;
class QLabel;
class QScrollArea;

namespace vellora {

// The parts the app's dialogs are made of, to go into a ModalOverlay.

// The white box of a dialog, with round corners.
class DialogBox final : public QWidget
{
public:
    explicit DialogBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A close icon that is a button: Tab reaches it and Space presses it.
class DialogCloseButton final : public QAbstractButton
{
public:
    DialogCloseButton(QColor color, double size, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

// A centred plain-text line of a dialog, with the object name tests and screen readers use.
QLabel *dialogText(const QString &text, const QFont &font, const QColor &color, const QString &name,
    QWidget *parent);

// A frameless scroll area for content on a white box, with a light scroll bar.
QScrollArea *dialogScrollArea(QWidget *content, QWidget *parent);

// The box of width boxWidth centred in the area, as high as the scroll area's content
// wants up to maxHeight.
QRect centredDialogBox(QSize area, QWidget *box, QScrollArea *scroll, int boxWidth, int maxHeight);

} // namespace vellora
