#pragma once

#include "feature/presenter/presenter_windows.h"
#include "feature/presenter/screen_source.h"
#include "feature/presenter/slide_deck.h"
#include "feature/presenter/slide_navigator.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <memory>

class QKeyEvent;

namespace vellora {

class ImageSource;

class SlideImages;

// One presentation, from start() until the presenter leaves:
//
//   start(slide) ─► windows placed by planLayout: audience full screen on a screen that
//                   is not the presenter's, the console on the presenter's; with one
//                   screen the slide alone, full screen
//   key (either window) ─► SlideNavigator ─► both windows show the new slide; the
//                          slides around it are fitted ahead
//   screen plugged in or out ─► windows placed again; the slide stays
//   Escape, or a window closed ─► windows gone, focus back on origin; finished(slide)
//
// The session deletes itself after finished.
class PresenterSession final : public QObject
{
    Q_OBJECT

public:
    // origin: the widget the show was started from; it gets the focus back at the end.
    PresenterSession(Deck deck, std::shared_ptr<ImageSource> images,
        std::shared_ptr<ScreenSource> screens, QWidget *origin);
    ~PresenterSession() override;

    void start(int slide = 0);
    void leave();
    bool isRunning() const { return m_running; }

    const Deck &deck() const { return m_deck; }
    int current() const { return m_navigator.current(); }
    AudienceWindow *audience() const { return m_audience; }
    PresenterConsole *console() const { return m_console; }
    PresenterLayout layout() const { return m_layout; }
    SlideImages *images() const { return m_images; }
    const QElapsedTimer &started() const { return m_started; }

    // What a key does to the show; true when it was the show's.
    bool handleKey(QKeyEvent *event);
    void goTo(int slide);

signals:
    void slideChanged(int slide);
    void finished(int lastSlide);

private:
    void placeWindows();
    void place(QWidget *window, const PresenterScreen &screen);
    int presenterScreen(const QList<PresenterScreen> &screens) const;
    void showSlide();
    void prepareAround();

    Deck m_deck;
    std::shared_ptr<ScreenSource> m_screens;
    QPointer<QWidget> m_origin;
    SlideImages *m_images;
    SlideNavigator m_navigator;
    QPointer<AudienceWindow> m_audience;
    QPointer<PresenterConsole> m_console;
    PresenterLayout m_layout;
    bool m_running = false;
    QElapsedTimer m_started; // the show's clock, which outlives any one console
};

} // namespace vellora
