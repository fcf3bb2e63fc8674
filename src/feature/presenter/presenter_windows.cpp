/*
 * Builds the two top-level windows of a show and passes their input on. The base class hands keys
 * and close requests to callbacks set by the owner, so the windows hold no show logic. The
 * audience window wraps a single slide view; the console lays out two views beside text labels.
 * Slides and position are pushed in from outside, while a one-second timer inside the console
 * keeps the clock and running time fresh.
 */
#include "feature/presenter/presenter_windows.h"

#include "feature/presenter/slide_view.h"
#include "widgets/theme.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTime>
#include <QVBoxLayout>

namespace vellora {

namespace {

QLabel *consoleLabel(const QString &name, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(font);
    // Project names end up in these labels, and plain text keeps any markup in them from being
    // interpreted.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    // A style sheet inherited from the application or a parent can override the palette, so the
    // colour is also set in the label's own sheet, which takes precedence.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return label;
}

void paintDark(QWidget *widget)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Theme::dark());
    widget->setPalette(palette);
}

} // namespace

// The callback answers whether the key was the show's. If not, or with no callback set, QWidget
// gets the key as usual.
void PresenterWindowBase::keyPressEvent(QKeyEvent *event)
{
    if (onKey && onKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PresenterWindowBase::event(QEvent *event)
{
    // Tab and Backtab would otherwise move focus instead of reaching the show; the show
    // takes every key it knows, including those.
    if (event->type() == QEvent::ShortcutOverride) {
        // Qt sends this event before it matches a key against shortcuts. Accepting it makes Escape
        // and Space arrive in keyPressEvent as ordinary keys even where a shortcut uses them.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Space) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void PresenterWindowBase::closeEvent(QCloseEvent *event)
{
    // The close is refused and the owner told instead, because the show has to end as a whole:
    // both windows, the focus and the finished signal. With closingByShow set, or no callback, the
    // window closes normally.
    if (!closingByShow && onCloseRequested) {
        event->ignore();
        onCloseRequested();
        return;
    }
    QWidget::closeEvent(event);
}

AudienceWindow::AudienceWindow(SlideImages *images, QWidget *parent)
    : PresenterWindowBase(parent)
    , m_view(new SlideView(images, this))
{
    setObjectName(QStringLiteral("presenterAudienceWindow"));
    setWindowTitle(QStringLiteral("Vellora presentation"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::BlankCursor);
    paintDark(this);
    // Only the audience's view is told to play, so a clip does not run a second time on the
    // console.
    m_view->setPlaysVideo(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

PresenterConsole::PresenterConsole(SlideImages *images, QWidget *parent)
    : PresenterWindowBase(parent)
    , m_current(new SlideView(images, this))
    , m_next(new SlideView(images, this))
{
    setObjectName(QStringLiteral("presenterConsoleWindow"));
    setWindowTitle(QStringLiteral("Vellora presenter view"));
    setFocusPolicy(Qt::StrongFocus);
    paintDark(this);
    m_current->setObjectName(QStringLiteral("consoleCurrentSlide"));
    m_next->setObjectName(QStringLiteral("consoleNextSlide"));

    const QColor muted(0xB8, 0xBE, 0xC8);
    m_nextTitle
        = consoleLabel(QStringLiteral("consoleNextTitle"), Theme::font(16, 600), muted, this);
    m_nextTitle->setText(QStringLiteral("Next"));
    m_position
        = consoleLabel(QStringLiteral("consolePosition"), Theme::font(28, 600), Qt::white, this);
    m_project = consoleLabel(QStringLiteral("consoleProject"), Theme::font(16), muted, this);
    m_clock = consoleLabel(QStringLiteral("consoleClock"), Theme::font(40, 600), Qt::white, this);
    m_elapsed = consoleLabel(QStringLiteral("consoleElapsed"), Theme::font(18), muted, this);
    // A lighter blue than the accent, which reads at only 4.4:1 on the dark console.
    m_typed = consoleLabel(
        QStringLiteral("consoleTyped"), Theme::font(16, 600), QColor(0x8A, 0xB0, 0xFF), this);
    auto *keys = consoleLabel(QStringLiteral("consoleKeys"), Theme::font(13), muted, this);
    keys->setWordWrap(true);
    keys->setText(
        QStringLiteral("Next: Right, Down, Space, Page Down   ·   Back: Left, Up, Page Up\n"
                       "First / last: Home / End   ·   Go to: number, then Enter   ·   "
                       "Leave: Esc"));

    auto *side = new QVBoxLayout;
    side->setSpacing(8);
    side->addWidget(m_nextTitle);
    // Spare height in this column is shared 3 to 1 between the next slide and the stretch above
    // the clock, which pushes the clock to the bottom.
    side->addWidget(m_next, 3);
    side->addSpacing(16);
    side->addWidget(m_position);
    side->addWidget(m_project);
    side->addWidget(m_typed);
    side->addStretch(1);
    side->addWidget(m_clock);
    side->addWidget(m_elapsed);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(24, 24, 24, 16);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(12);
    grid->addWidget(m_current, 0, 0);
    grid->addLayout(side, 0, 1);
    grid->addWidget(keys, 1, 0, 1, 2);
    // Stretches of 13 and 7 give the current slide about 65 % of the width. Row 0 takes all the
    // spare height, so the key help below keeps its natural size.
    grid->setColumnStretch(0, 13);
    grid->setColumnStretch(1, 7);
    grid->setRowStretch(0, 1);

    // An elapsed timer must be started before it is read, and tick reads it below. setShowStarted
    // replaces this value with the show's own clock.
    m_started.start();
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &PresenterConsole::tick);
    m_tick.start();
    // Fills the labels at once; the timer's first timeout is a second away.
    tick();
}

// Call this after the next view has its slide: the heading turns to "End of the show" when that
// view has none. Typed digits "12" show as "Go to slide 12 …", and an empty string clears the
// line.
void PresenterConsole::setPosition(
    const QString &slide, const QString &project, const QString &typed)
{
    m_position->setText(slide);
    m_project->setText(project);
    m_typed->setText(typed.isEmpty() ? QString() : QStringLiteral("Go to slide %1 …").arg(typed));
    m_nextTitle->setText(
        m_next->slide() ? QStringLiteral("Next") : QStringLiteral("End of the show"));
}

void PresenterConsole::setShowStarted(const QElapsedTimer &started)
{
    // The copy keeps the original starting moment, so the time goes on from there.
    m_started = started;
    tick();
}

void PresenterConsole::tick()
{
    m_clock->setText(QLocale().toString(QTime::currentTime(), QLocale::ShortFormat));
    // Hours are not padded or wrapped, minutes and seconds take two digits: 3725 seconds give 3725
    // / 3600 = 1, 62 % 60 = 2 and 5, shown as 1:02:05.
    const qint64 seconds = m_started.elapsed() / 1000;
    m_elapsed->setText(QStringLiteral("Running for %1:%2:%3")
                           .arg(seconds / 3600)
                           .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                           .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

} // namespace vellora
