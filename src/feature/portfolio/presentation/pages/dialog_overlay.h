#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <functional>

namespace vellora {

// A dialog over a screen: a child of that screen covering all of it, so that it closes
// with the screen when the route changes. Escape closes it; a tap beside the dialog box
// closes it only when it is dismissible.
class DialogOverlay final : public QWidget
{
    Q_OBJECT

public:
    struct Backdrop
    {
        QColor veil; // drawn over the screen (or over its blurred image)
        double blurSigma = 0; // Gaussian blur of the screen behind, in logical pixels
    };

    DialogOverlay(QWidget *screen, Backdrop backdrop, bool dismissible);

    // box: the dialog itself, made a child of the overlay. place gives its rectangle in
    // an overlay of the given size and is asked again whenever the screen is resized.
    void setDialog(QWidget *box, std::function<QRect(QSize)> place);
    QWidget *dialog() const { return m_box; }
    const Backdrop &backdrop() const { return m_backdrop; }
    // The blurred image of the screen behind, null without blur.
    QImage blurredBackground() const { return m_blurred; }

    // Closes the dialog (hidden now, deleted a moment later).
    void dismiss();

    // The dialog open over screen, or null.
    static DialogOverlay *openOver(const QWidget *screen);

signals:
    void dismissed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void relayout();

    QWidget *m_screen;
    Backdrop m_backdrop;
    bool m_dismissible;
    QWidget *m_box = nullptr;
    std::function<QRect(QSize)> m_place;
    QImage m_blurred;
    bool m_dismissed = false;
};

// A Gaussian blur (three box passes) of image; sigma in the image's own pixels.
QImage gaussianBlur(const QImage &image, double sigma);

} // namespace vellora
