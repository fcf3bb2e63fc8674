#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace vellora {

// A modal dialog over a screen: a child of the screen covering all of it, so that it goes
// away with the screen when the route changes. Nothing below it can be clicked, focused or
// sent a key while it is up: Tab cycles inside the dialog box. Escape, and a tap beside
// the box when it is dismissible, dismiss it (dismissed() is emitted once); close() ends
// it without that signal. Either gives the focus back to where it was, or to the screen.
// Never blocks: callers listen to its signals.
class ModalOverlay final : public QWidget
{
    Q_OBJECT

public:
    struct Backdrop
    {
        QColor veil = QColor(0, 0, 0, 138); // drawn over the screen (or its blurred image)
        double blurSigma = 0; // Gaussian blur of the screen behind, in logical pixels
    };
    // Where the box goes in an overlay of the given size; asked again on every resize.
    using Placement = std::function<QRect(QSize overlay)>;

    // Dismissible, with the default veil.
    explicit ModalOverlay(QWidget *screen);
    ModalOverlay(QWidget *screen, Backdrop backdrop, bool dismissible);

    // box: the dialog itself, made a child of the overlay, which then shows with the focus
    // on the box's first focusable widget.
    void setDialog(QWidget *box, Placement place);
    // A box of the size that `size` gives for the window's size, centred.
    static Placement centred(const QWidget *screen, std::function<QSize(QSize window)> size);

    QWidget *dialog() const { return m_box; }
    const Backdrop &backdrop() const { return m_backdrop; }
    // The blurred image of the screen behind, null without blur.
    QImage blurredBackground() const { return m_blurred; }

    // Hides the overlay at once and deletes it a moment later.
    void close();
    void dismiss();
    bool isClosed() const { return m_closed; }

    // An overlay open over screen (or over one of its children), or null.
    static ModalOverlay *openOver(const QWidget *screen);
    // The window's size as the dialogs see it: the top-level window of the screen.
    static QSize windowSizeOf(const QWidget *screen);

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

    QPointer<QWidget> m_screen;
    Backdrop m_backdrop;
    bool m_dismissible;
    QWidget *m_box = nullptr;
    Placement m_place;
    QImage m_blurred;
    QPointer<QWidget> m_focusBefore;
    bool m_closed = false;
};

// A Gaussian blur (three box passes) of image; sigma in the image's own pixels.
QImage gaussianBlur(const QImage &image, double sigma);

} // namespace vellora
