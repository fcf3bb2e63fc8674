#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

class QLabel;

namespace vellora {

class SlideImages;
class SlideView;

// A top-level window of the show. Every key goes to the show (onKey), whichever window
// has the focus; closing the window by the window manager leaves the show as Escape does.
class PresenterWindowBase : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    std::function<bool(QKeyEvent *event)> onKey;
    std::function<void()> onCloseRequested;
    // Set while the show itself closes the window.
    bool closingByShow = false;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
};

// What the audience sees: the slide, filling the window.
class AudienceWindow final : public PresenterWindowBase
{
    Q_OBJECT

public:
    explicit AudienceWindow(SlideImages *images, QWidget *parent = nullptr);

    SlideView *view() const { return m_view; }

private:
    SlideView *m_view;
};

// What the presenter sees on their own screen while the audience sees the slide on the
// other: the current slide, the next one, the position and a clock with the time the
// show has run.
class PresenterConsole final : public PresenterWindowBase
{
    Q_OBJECT

public:
    explicit PresenterConsole(SlideImages *images, QWidget *parent = nullptr);

    SlideView *currentView() const { return m_current; }
    SlideView *nextView() const { return m_next; }
    QLabel *positionLabel() const { return m_position; }
    QLabel *clockLabel() const { return m_clock; }

    void setPosition(const QString &slide, const QString &project, const QString &typed);
    // When the show began: "Running for" counts from there, whenever this console was
    // made (a projector plugged in again makes a new one).
    void setShowStarted(const QElapsedTimer &started);
    const QElapsedTimer &showStarted() const { return m_started; }

private:
    void tick();

    SlideView *m_current;
    SlideView *m_next;
    QLabel *m_nextTitle;
    QLabel *m_position;
    QLabel *m_project;
    QLabel *m_clock;
    QLabel *m_elapsed;
    QLabel *m_typed;
    QTimer m_tick;
    QElapsedTimer m_started;
};

} // namespace vellora
