/*
 * Runs one show from the first slide until the focus goes back to the widget that started it. The
 * navigator holds the position, placeWindows makes, moves or drops windows to suit the screens,
 * and showSlide pushes the current slide into the windows that exist. Keys from both windows come
 * back through handleKey, which asks the navigator what they mean and redraws or leaves. start has
 * to come first: m_running gates keys, redraws and placing, and leave clears it before taking the
 * windows down.
 */
#include "feature/presenter/presenter_session.h"

#include "feature/presenter/presenter_logging.h"
#include "feature/presenter/presenter_windows.h"
#include "feature/presenter/slide_images.h"
#include "feature/presenter/slide_view.h"
#include "media/image_source.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

namespace vellora {

namespace {

// Works in device pixels, geometry times pixel ratio: a 1920x1080 screen at ratio 2 gives
// 3840x2160. Width and height grow separately, so the result may match no single screen but is
// large enough for each of them.
QSize largestScreen(const QList<PresenterScreen> &screens)
{
    // The starting value is also the floor: with no screens, or just small ones, the answer stays
    // 1920x1080.
    QSize largest(1920, 1080);
    for (const PresenterScreen &screen : screens) {
        const qreal ratio = screen.screen ? screen.screen->devicePixelRatio() : 1.0;
        largest = largest.expandedTo((QSizeF(screen.geometry.size()) * ratio).toSize());
    }
    return largest;
}

} // namespace

// The initializer of m_images reads m_screens, not the parameter, which has been moved from by
// then. That works because the class declares m_screens before m_images; keep that order. A null
// images falls back to the default source, but screens is dereferenced here and must not be null.
// Being a child of origin, the session is destroyed along with it.
PresenterSession::PresenterSession(Deck deck, std::shared_ptr<ImageSource> images,
    std::shared_ptr<ScreenSource> screens, QWidget *origin)
    : QObject(origin)
    , m_deck(std::move(deck))
    , m_screens(std::move(screens))
    , m_origin(origin)
    , m_images(new SlideImages(images ? std::move(images) : defaultImageSource(),
          largestScreen(m_screens->screens()), this))
{
    connect(m_screens.get(), &ScreenSource::screensChanged, this, [this] {
        if (!m_running)
            return;
        qCInfo(lcPresenter) << "Screens changed; placing the presentation again";
        // A screen that goes away takes its windows' native surfaces with it; placing
        // after the platform has settled keeps them on a screen that exists.
        QTimer::singleShot(0, this, [this] {
            // Checked a second time because the presenter may leave between the signal and this
            // queued call.
            if (m_running)
                placeWindows();
        });
    });
}

// The windows are made without a parent, so the session has to delete them. Both pointers are
// QPointers, and one whose window is already gone is null here.
PresenterSession::~PresenterSession()
{
    delete m_console;
    delete m_audience;
}

// A second call during a show changes nothing, and an empty deck starts nothing and emits no
// finished.
void PresenterSession::start(int slide)
{
    if (m_running || m_deck.slides.isEmpty())
        return;
    // Set before placeWindows, whose closing showSlide returns early while this is false. The
    // clock is also started first, since placeWindows hands a copy of it to the console.
    m_running = true;
    m_started.start();
    m_navigator.reset(int(m_deck.slides.size()), slide);
    qCInfo(lcPresenter) << "Presentation of" << m_deck.projectCount << "projects,"
                        << m_deck.slides.size() << "slides, starting at"
                        << m_navigator.current() + 1;
    placeWindows();
    showSlide();
}

// Looks for the same QScreen first, then for the screen whose area holds the centre of the main
// window. Made-up screens carry a null QScreen and can be found just by area. Without a match the
// answer is 0, even for an empty list, so the caller must check the layout before indexing.
int PresenterSession::presenterScreen(const QList<PresenterScreen> &screens) const
{
    if (!m_origin)
        return 0;
    const QWidget *window = m_origin->window();
    if (QScreen *own = window->screen()) {
        for (int i = 0; i < screens.size(); ++i)
            if (screens.at(i).screen == own)
                return i;
    }
    const QPoint centre = window->geometry().center();
    for (int i = 0; i < screens.size(); ++i)
        if (screens.at(i).geometry.contains(centre))
            return i;
    return 0;
}

// An existing native window is moved to its screen before it goes full screen, so that it fills
// that one. A window not shown yet may have no handle; its geometry then picks the screen.
void PresenterSession::place(QWidget *window, const PresenterScreen &screen)
{
    if (m_screens->showsFullScreen() && screen.screen) {
        if (window->windowHandle())
            window->windowHandle()->setScreen(screen.screen);
        window->setGeometry(screen.geometry);
        window->showFullScreen();
    } else {
        window->setGeometry(screen.geometry);
        window->show();
    }
}

// Runs at the start and again after a screen change, reusing the windows that still fit the
// layout. The layout and the indices into screens belong to this one snapshot of the list, so it
// is read once.
void PresenterSession::placeWindows()
{
    const QList<PresenterScreen> screens = m_screens->screens();
    m_layout = planLayout(screens, presenterScreen(screens));
    if (m_layout.audience < 0) {
        // No screen at all for a moment (the last one unplugged): keep the windows as they
        // are until one comes back.
        return;
    }
    if (!m_audience) {
        m_audience = new AudienceWindow(m_images);
        // Closing must not delete the window: its lifetime belongs to the session, which still
        // uses it afterwards.
        m_audience->setAttribute(Qt::WA_DeleteOnClose, false);
        m_audience->onKey = [this](QKeyEvent *event) { return handleKey(event); };
        m_audience->onCloseRequested = [this] { leave(); };
    }
    if (m_layout.console >= 0 && !m_console) {
        m_console = new PresenterConsole(m_images);
        // A console made in the middle of a show takes over the running clock instead of counting
        // from zero.
        m_console->setShowStarted(m_started);
        m_console->onKey = [this](QKeyEvent *event) { return handleKey(event); };
        m_console->onCloseRequested = [this] { leave(); };
    } else if (m_layout.console < 0 && m_console) {
        m_console->closingByShow = true;
        // Deleting turns the QPointer null, so the checks below see no console and the audience
        // window becomes the driver.
        delete m_console;
    }
    place(m_audience, screens.at(m_layout.audience));
    if (m_console)
        place(m_console, screens.at(m_layout.console));
    qCInfo(lcPresenter).noquote() << "Audience on" << screens.at(m_layout.audience).name
                                  << (m_console
                                             ? u"console on "_qs + screens.at(m_layout.console).name
                                             : u"no console"_qs);
    // The presenter drives from their own screen.
    QWidget *driver = m_console ? static_cast<QWidget *>(m_console) : m_audience;
    driver->raise();
    driver->activateWindow();
    driver->setFocus(Qt::ActiveWindowFocusReason);
    // A window made just now has no slide yet; those that were kept get the current one again.
    showSlide();
}

void PresenterSession::showSlide()
{
    if (!m_running || !m_audience)
        return;
    const int index = m_navigator.current();
    const Slide &slide = m_deck.slides.at(index);
    m_audience->view()->setSlide(slide, m_deck.options);
    if (m_console) {
        m_console->currentView()->setSlide(slide, m_deck.options);
        // The next view is set before setPosition, which reads it to choose its heading. On the
        // last slide it gets none: with 12 slides and index 11, 12 < 12 fails.
        m_console->nextView()->setSlide(index + 1 < m_deck.slides.size()
                ? std::optional<Slide>(m_deck.slides.at(index + 1))
                : std::nullopt,
            m_deck.options);
        // Indices are 0-based and shown from 1, so index 4 of 12 reads "Slide 5 of 12". The
        // project name is the last argument filled in, so a "%1" inside a name is left as it is.
        m_console->setPosition(
            QStringLiteral("Slide %1 of %2").arg(index + 1).arg(m_deck.slides.size()),
            QStringLiteral("Project %1 of %2: %3")
                .arg(slide.projectIndex + 1)
                .arg(m_deck.projectCount)
                .arg(slide.project.projectName),
            m_navigator.typed());
    }
    // Fit the neighbours once this slide is on screen, so that the next key only copies.
    QTimer::singleShot(0, this, &PresenterSession::prepareAround);
}

// Goes by the position at the time it runs, so calls queued by quick steps all work around the
// latest slide. The next slide comes first, then the previous, then the one after next; at index 0
// of 3 that means 1 and 2. Each view prepares for itself because their sizes differ.
void PresenterSession::prepareAround()
{
    if (!m_running || !m_audience)
        return;
    const int index = m_navigator.current();
    for (int i : { index + 1, index - 1, index + 2 }) {
        if (i < 0 || i >= m_deck.slides.size())
            continue;
        m_audience->view()->prepare(m_deck.slides.at(i));
        if (m_console) {
            m_console->currentView()->prepare(m_deck.slides.at(i));
            m_console->nextView()->prepare(m_deck.slides.at(i));
        }
    }
}

bool PresenterSession::handleKey(QKeyEvent *event)
{
    if (!m_running)
        return false;
    // A digit moves nothing but has to appear on the console, so the typed text is compared before
    // and after the key, and a Stayed that changed it redraws.
    const QString typedBefore = m_navigator.typed();
    switch (m_navigator.press(event->key(), event->modifiers())) {
    case SlideNavigator::Result::Ignored:
        return false;
    case SlideNavigator::Result::Leave:
        leave();
        return true;
    case SlideNavigator::Result::Moved:
        showSlide();
        emit slideChanged(m_navigator.current());
        return true;
    case SlideNavigator::Result::Stayed:
        if (m_navigator.typed() != typedBefore)
            showSlide();
        return true;
    }
    return false;
}

// A call that leaves the position as it was neither redraws nor emits slideChanged.
void PresenterSession::goTo(int slide)
{
    if (m_navigator.goTo(slide) == SlideNavigator::Result::Moved) {
        showSlide();
        emit slideChanged(m_navigator.current());
    }
}

void PresenterSession::leave()
{
    if (!m_running)
        return;
    // Cleared first, so that a second request to leave during the teardown returns at once.
    m_running = false;
    const int last = m_navigator.current();
    for (PresenterWindowBase *window : { static_cast<PresenterWindowBase *>(m_console.data()),
             static_cast<PresenterWindowBase *>(m_audience.data()) }) {
        if (!window)
            continue;
        // Lets closeEvent accept a close from here on instead of asking the show to leave again.
        window->closingByShow = true;
        window->hide();
        // Deletion waits for the event loop because leave is often called from this very window's
        // key or close handler, which still has to return.
        window->deleteLater();
    }
    if (m_origin) {
        QWidget *window = m_origin->window();
        window->raise();
        window->activateWindow();
        m_origin->setFocus(Qt::OtherFocusReason);
    }
    qCInfo(lcPresenter) << "Presentation left at slide" << last + 1;
    // Emitted while the session is still whole, so receivers can query it; its own deletion is
    // deferred as well.
    emit finished(last);
    deleteLater();
}

} // namespace vellora
