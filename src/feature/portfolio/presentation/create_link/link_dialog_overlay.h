#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace vellora {

// A modal dialog over a screen: a child of the screen covering all of it, so that it
// goes away with the screen. Nothing below it can be clicked or focused while it is up.
// A tap beside the dialog box or Escape dismisses it (dismissed() is emitted once);
// close() ends it without that signal. Never blocks: callers listen to its signals.
class LinkDialogOverlay final : public QWidget
{
    Q_OBJECT

public:
    // size gives the dialog box's size for the window's size; it is asked again whenever
    // the screen is resized, and the box is centred.
    LinkDialogOverlay(QWidget *screen, QWidget *box, std::function<QSize(QSize window)> size);

    QWidget *box() const { return m_box; }
    // Hides the overlay at once and deletes it a moment later.
    void close();
    void dismiss();
    bool isClosed() const { return m_closed; }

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
    QWidget *m_box;
    std::function<QSize(QSize)> m_size;
    QPointer<QWidget> m_focusBefore;
    bool m_closed = false;
};

} // namespace vellora
