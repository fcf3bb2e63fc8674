/*
 * Shows the project screen, a top bar over a stack of four pages (empty, spinner, message, grid),
 * from the states of the bloc in m_services. A state change enters onStateChanged, which updates
 * the sync bookkeeping, redraws the bar at once and, when shouldRedrawBody agrees, stores the
 * state in m_bodyState and queues one body render. User actions travel the other way: sync and
 * reload add events to the bloc and leave the body to the states that follow. m_previous is the
 * last state seen and m_bodyState the last one meant for the body, so the two differ during a
 * sync.
 */
#include "feature/portfolio/presentation/pages/project_page.h"

#include "core/navigation.h"
#include "core/screen_util.h"
#include "core/secret_masking.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/create_link/create_link_button.h"
#include "feature/portfolio/presentation/pages/logout_dialog.h"
#include "feature/portfolio/presentation/pages/page_icons.h"
#include "feature/portfolio/presentation/pages/page_menu.h"
#include "feature/portfolio/presentation/pages/pages_logging.h"
#include "feature/portfolio/presentation/pages/sync_icon_with_text.h"
#include "widgets/app_assets.h"
#include "widgets/circular_progress_indicator.h"
#include "widgets/custom_button.h"
#include "widgets/modal_overlay.h"
#include "widgets/reachable.h"
#include "widgets/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vellora {

namespace {

constexpr int topBarHeight = 56;
constexpr int logoMaxWidth = 200;
constexpr int fallbackLogoWidth = 40;

QColor logoTint()
{
    return QColor(0xD3, 0xD3, 0xD3);
}

const char *stateName(const ProjectState &state)
{
    // Indexed by the variant's index, so the order must match the alternatives of ProjectState; a
    // new alternative needs its name at the same place.
    static constexpr const char *names[] = { "ProjectInitial", "ProjectLoading",
        "ProjectSyncingState", "ProjectLoaded", "ProjectFiltered", "ProjectError" };
    return names[state.index()];
}

// The vertical three dots that open the menu. Enter, Space and Down open it too.
class MenuButton final : public QAbstractButton
{
public:
    explicit MenuButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("menuButton"));
        setAccessibleName(QStringLiteral("Menu"));
        setToolTip(QStringLiteral("Menu"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(48, 48);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
            || event->key() == Qt::Key_Down) {
            // click() emits clicked, which buildLayout connects to openMenu, so keys and mouse
            // take one path. Space is not listed because QAbstractButton already handles it.
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (hasFocus() || underMouse())
            painter.fillPath(
                [&] {
                    QPainterPath circle;
                    // A 40 px disc inside the 48 px button. Focus is drawn twice as strong as
                    // hover and wins when both hold.
                    circle.addEllipse(QRectF(rect()).adjusted(4, 4, -4, -4));
                    return circle;
                }(),
                QColor(255, 255, 255, hasFocus() ? 48 : 24));
        const QRectF icon(width() / 2.0 - 12, height() / 2.0 - 12, 24, 24);
        PageIcons::paintMoreVertical(painter, icon, Qt::white);
    }
};

// The logo, clipped to the oval of its own rectangle.
QPixmap ovalLogo(const QImage &image, int maxHeight)
{
    // Only ever shrinks: a small logo keeps its size. With a maxHeight of 48, an image of 400 x
    // 100 is limited by its height and becomes 192 x 48.
    QImage scaled = image;
    if (scaled.height() > maxHeight || scaled.width() > logoMaxWidth)
        scaled
            = image.scaled(logoMaxWidth, maxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap oval(scaled.size());
    // A new pixmap has undefined content, and the corners outside the oval are never painted.
    oval.fill(Qt::transparent);
    QPainter painter(&oval);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addEllipse(QRectF(QPointF(0, 0), QSizeF(scaled.size())));
    painter.setClipPath(clip);
    painter.drawImage(0, 0, scaled);
    return oval;
}

QPixmap tintedFallbackLogo()
{
    const QPixmap asset = appAsset(QStringLiteral("assets/images/logo.png"));
    if (asset.isNull())
        return {};
    QImage tinted = asset.scaledToWidth(fallbackLogoWidth, Qt::SmoothTransformation)
                        .toImage()
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    // SourceIn keeps the alpha already in the image and replaces its colour, so the fill below
    // tints the logo's shape and leaves its transparent parts empty. This needs a format with an
    // alpha channel, hence the conversion above.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), logoTint());
    painter.end();
    return QPixmap::fromImage(tinted);
}

// A logo address worth asking the network for: the stored text "null", "" and anything
// that is not a web address fall back to the bundled logo without a request.
std::optional<QUrl> logoAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != u"https" && url.scheme() != u"http"))
        return std::nullopt;
    return url;
}

} // namespace

// The order matters: applyScale needs the widgets of buildLayout, and renderBody dereferences
// m_bodyState. The current state is drawn by hand because stateChanged reports only later changes,
// and the signals are connected last so that no handler meets a half-built page.
ProjectPage::ProjectPage(ProjectPageServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("projectPage"));
    buildLayout();
    applyScale();

    m_previous = m_services.bloc->state();
    renderTopBar(m_previous);
    m_bodyState = m_previous;
    renderBody();

    connect(m_services.bloc.get(), &BlocBase::stateChanged, this, &ProjectPage::onStateChanged);
    connect(&ScreenUtil::instance(), &ScreenUtil::metricsChanged, this, &ProjectPage::applyScale);

    for (const QKeySequence &keys :
        { QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R) }) {
        // The shortcuts work only while the focus is in this page or one of its children, so
        // another page's F5 does not reach sync.
        auto *shortcut = new QShortcut(keys, this, this, &ProjectPage::sync);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    }
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_Menu), this, this, &ProjectPage::openMenu);
    menuKey->setContext(Qt::WidgetWithChildrenShortcut);
}

ProjectPage::~ProjectPage() = default;

QFont ProjectPage::messageFont()
{
    return Theme::font(sp(16), 400);
}

void ProjectPage::buildLayout()
{
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Theme::dark());
    setPalette(background);

    m_topBar = new QWidget(this);
    m_topBar->setObjectName(QStringLiteral("topBar"));
    m_topBar->setAutoFillBackground(true);
    m_topBar->setFixedHeight(topBarHeight);
    QPalette bar = m_topBar->palette();
    bar.setColor(QPalette::Window, Theme::dark());
    m_topBar->setPalette(bar);

    m_logo = new QLabel(m_topBar);
    m_logo->setObjectName(QStringLiteral("orgLogo"));
    m_logo->setAlignment(Qt::AlignCenter);

    m_indicatorHolder = new QWidget(m_topBar);
    m_indicatorHolder->setObjectName(QStringLiteral("syncIndicatorHolder"));
    auto *indicatorLayout = new QHBoxLayout(m_indicatorHolder);
    indicatorLayout->setContentsMargins(0, 0, 0, 0);
    m_createLinkSlot = new QHBoxLayout;
    m_createLinkSlot->setContentsMargins(0, 0, 0, 0);
    // The button follows the state holder itself, with its own redraw rule.
    m_createLinkButton = new CreateLinkButton(m_services.bloc, this, m_topBar);
    m_createLinkSlot->addWidget(m_createLinkButton, 0, Qt::AlignVCenter);
    m_menuButton = new MenuButton(m_topBar);
    connect(m_menuButton, &QAbstractButton::clicked, this, &ProjectPage::openMenu);

    m_actions = new QHBoxLayout;
    m_actions->setContentsMargins(0, 0, 0, 0);
    m_actions->setSpacing(8);
    m_actions->addWidget(m_indicatorHolder);
    m_actions->addLayout(m_createLinkSlot);
    m_actions->addWidget(m_menuButton);

    // The logo stays in the middle of the bar whatever the actions on the right take:
    // the same width is kept free on the left.
    auto *barLayout = new QHBoxLayout(m_topBar);
    barLayout->setContentsMargins(8, 0, 8, 0);
    auto *leftBalance = new QWidget(m_topBar);
    leftBalance->setObjectName(QStringLiteral("topBarBalance"));
    auto *actions = new QWidget(m_topBar);
    actions->setLayout(m_actions);
    barLayout->addWidget(leftBalance, 1);
    barLayout->addWidget(m_logo, 0, Qt::AlignCenter);
    barLayout->addWidget(actions, 1, Qt::AlignRight | Qt::AlignVCenter);
    // Ignored takes the size hints of both sides out of the sum, so their equal stretch splits
    // what the logo leaves into equal halves. With the default policy a wide row of actions would
    // push the logo to the left.
    leftBalance->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    actions->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("pageBody"));
    m_empty = new QWidget(m_body);
    m_spinnerPage = new QWidget(m_body);
    m_spinner = new CircularProgressIndicator(Theme::accent(), m_spinnerPage);
    m_spinner->setObjectName(QStringLiteral("bodySpinner"));
    m_spinner->setAccessibleName(QStringLiteral("Loading"));
    auto *spinnerLayout = new QVBoxLayout(m_spinnerPage);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_messagePage = new QWidget(m_body);
    m_messagePage->setObjectName(QStringLiteral("messagePage"));
    m_message = new QLabel(m_messagePage);
    m_message->setObjectName(QStringLiteral("bodyMessage"));
    // Error text is shown literally; by default the label would render anything that looks like
    // HTML.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    QPalette text = m_message->palette();
    text.setColor(QPalette::WindowText, Qt::white);
    m_message->setPalette(text);
    // An error is not the end: the list in the store is one step away.
    m_retry = new CustomButton(
        QStringLiteral("Try again"), Theme::accent(), Qt::white, 160, nullptr, m_messagePage);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setAccessibleName(QStringLiteral("Try again"));
    m_retry->setToolTip(QStringLiteral("Load the projects again"));
    connect(m_retry, &QAbstractButton::clicked, this, &ProjectPage::reload);
    auto *messageLayout = new QVBoxLayout(m_messagePage);
    messageLayout->addStretch(1);
    messageLayout->addWidget(m_message);
    messageLayout->addSpacing(16);
    messageLayout->addWidget(m_retry, 0, Qt::AlignHCenter);
    messageLayout->addStretch(1);
    m_gridPage = new QWidget(m_body);
    m_gridPage->setObjectName(QStringLiteral("gridPage"));
    // Installed empty: renderBody adds the grid to it and applyGridMargins sets its margins.
    new QVBoxLayout(m_gridPage);
    // The first page added becomes the current one, so the body starts out empty.
    for (QWidget *page : { m_empty, m_spinnerPage, m_messagePage, m_gridPage })
        m_body->addWidget(page);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_topBar);
    layout->addWidget(m_body, 1);
}

void ProjectPage::applyScale()
{
    m_message->setFont(messageFont());
    // Its label is a scaled font, so its width scales too.
    m_retry->setFixedButtonWidth(qRound(sp(160)));
    applyGridMargins();
}

// Depends on both the scale and the kind of state, so applyScale and renderBody both call it. The
// first call comes from the constructor before m_bodyState is set, hence the null test.
void ProjectPage::applyGridMargins()
{
    // 5 w at the sides; a filtered view also keeps 5 h above and below.
    const bool filtered = m_bodyState && std::holds_alternative<ProjectFiltered>(*m_bodyState);
    const int side = qRound(w(5));
    const int ends = filtered ? qRound(h(5)) : 0;
    m_gridPage->layout()->setContentsMargins(side, ends, side, ends);
}

void ProjectPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    // Only the first show fetches; coming back to the page later keeps what it has.
    m_started = true;
    afterCurrentFrame(this, [this] {
        // The first fetch counts as a sync, so the Loaded or Filtered state that ends it records a
        // finishing time.
        m_syncRunning = true;
        m_services.bloc->add(ProjectFetch { .isRefresh = true, .isFirstLoad = true });
    });
}

bool ProjectPage::_projectsChanged(const QList<Project> &before, const QList<Project> &after)
{
    return projectListsDiffer(before, after);
}

// Decides from two successive states, not from what is on screen. A sync leaves the grid in place,
// so Loaded to Syncing gives false; Syncing to Loaded then matches none of the list comparisons
// and reaches the last line, which redraws even when the list is the same.
bool ProjectPage::shouldRedrawBody(const std::shared_ptr<const ProjectState> &previous,
    const std::shared_ptr<const ProjectState> &next)
{
    if (std::holds_alternative<ProjectSyncingState>(*next))
        return false;
    if (!previous)
        return true;
    if (auto before = stateAs<ProjectFiltered>(previous)) {
        if (auto after = stateAs<ProjectFiltered>(next))
            return _projectsChanged(before->filteredProjects, after->filteredProjects);
    }
    // Two errors in a row keep the message already shown.
    if (std::holds_alternative<ProjectError>(*previous)
        && std::holds_alternative<ProjectError>(*next))
        return false;
    if (auto before = stateAs<ProjectLoaded>(previous)) {
        if (auto after = stateAs<ProjectLoaded>(next))
            return _projectsChanged(before->projects, after->projects);
    }
    // Compares the pointers, not the contents: a new state object of another kind redraws.
    return previous != next;
}

void ProjectPage::onStateChanged()
{
    const auto state = m_services.bloc->state();
    if (std::holds_alternative<ProjectSyncingState>(*state)) {
        m_syncRunning = true;
    } else if (std::holds_alternative<ProjectLoaded>(*state)
        || std::holds_alternative<ProjectFiltered>(*state)) {
        // A filter also ends in Filtered, but without a sync running it must not move the time.
        if (m_syncRunning)
            m_lastSyncFinished = QDateTime::currentDateTime();
        m_syncRunning = false;
    } else if (std::holds_alternative<ProjectError>(*state)) {
        m_syncRunning = false;
    }
    // Tells the end of a load from other changes by the state before it, which is why m_previous
    // is replaced only at the end of this method.
    const bool loadEnded = m_previous
        && (std::holds_alternative<ProjectLoading>(*m_previous)
            || std::holds_alternative<ProjectSyncingState>(*m_previous))
        && (std::holds_alternative<ProjectLoaded>(*state)
            || std::holds_alternative<ProjectFiltered>(*state));
    // A filter's Loading is followed by Filtered; a reload's by Loaded.
    if (loadEnded && std::holds_alternative<ProjectLoading>(*m_previous)
        && std::holds_alternative<ProjectLoaded>(*state))
        m_rebuildGrid = true;
    // A logo that failed may be there now that the server answered again.
    if (loadEnded && m_logoFailed) {
        // Forgetting the source makes renderLogo see a changed address and ask again; it has to
        // happen before renderTopBar calls it.
        m_logoFailed = false;
        m_logoSource.reset();
    }
    renderTopBar(state);
    if (shouldRedrawBody(m_previous, state)) {
        m_bodyState = state;
        scheduleBodyRender();
    }
    m_previous = state;
}

void ProjectPage::renderTopBar(const std::shared_ptr<const ProjectState> &state)
{
    renderLogo();
    qCInfo(lcPages).noquote() << "Sync indicator state:" << stateName(*state);
    const bool syncing = std::holds_alternative<ProjectSyncingState>(*state);
    // The indicator exists only while syncing: it is created on entering that state and deleted on
    // the first other one. It needs its own show() because a child added to a visible parent
    // starts hidden.
    if (syncing && !m_syncIndicator) {
        m_syncIndicator = new SyncIconWithText(m_indicatorHolder);
        m_indicatorHolder->layout()->addWidget(m_syncIndicator);
        m_syncIndicator->show();
    } else if (!syncing && m_syncIndicator) {
        delete m_syncIndicator;
    }
    if (m_syncIndicator)
        m_syncIndicator->setToolTip(syncTooltip());
}

// When the service is given, its answer is final: if it knows of no successful sync, the page's
// own m_lastSyncFinished is not used instead.
QString ProjectPage::syncTooltip() const
{
    // A sync that failed also ends with the stored list: only the data layer knows whether
    // it succeeded.
    const std::optional<QDateTime> lastSyncFinished
        = m_services.lastSuccessfulSync ? m_services.lastSuccessfulSync() : m_lastSyncFinished;
    if (!lastSyncFinished)
        return QStringLiteral("Syncing... No sync has finished since you opened this page.");
    return QStringLiteral("Syncing... The last successful sync finished at %1.")
        .arg(QLocale().toString(lastSyncFinished->time(), QLocale::ShortFormat));
}

void ProjectPage::renderLogo()
{
    const std::optional<QString> stored
        = m_services.logoAddress ? m_services.logoAddress() : std::nullopt;
    // Runs on each state change, so an unchanged address must not start another request. With no
    // address at all, both sides are equal from the start; the pixmap test lets the first call
    // through to draw the bundled logo.
    if (m_logoSource == stored && (m_logoSource || !m_logo->pixmap().isNull()))
        return;
    m_logoSource = stored;
    const std::optional<QUrl> url = stored ? logoAddress(*stored) : std::nullopt;
    if (!url || !m_services.logoLoader) {
        showFallbackLogo();
        return;
    }
    // Remembers which request is wanted. If A is asked for and then B, the late answer for A finds
    // B here and is dropped.
    m_logoUrl = *url;
    // Nothing shows while it loads; the previous logo stays until the new one is there.
    QPointer<ProjectPage> self(this);
    m_services.logoLoader(*url, this, [self, requested = *url](QImage image) {
        if (!self || self->m_logoUrl != requested)
            return;
        if (image.isNull()) {
            self->showFallbackLogo();
            // Set after showFallbackLogo, which resets the flag. Only a failed request is worth
            // repeating, not an address that was refused without one.
            self->m_logoFailed = true;
        } else {
            self->showLogoImage(image);
        }
    });
}

void ProjectPage::showFallbackLogo()
{
    // With no address wanted, an answer still on its way no longer matches and cannot replace the
    // bundled logo.
    m_logoUrl.clear();
    m_logoFailed = false;
    m_logo->setPixmap(tintedFallbackLogo());
    m_logo->setProperty("fallbackLogo", true);
}

void ProjectPage::showLogoImage(const QImage &image)
{
    // 56 - 8 leaves the logo at most 48 high, with 4 px free above and below.
    m_logo->setPixmap(ovalLogo(image, topBarHeight - 8));
    m_logo->setProperty("fallbackLogo", false);
}

void ProjectPage::scheduleBodyRender()
{
    if (m_bodyRenderQueued)
        return;
    // Several changes before the queued render share it: it reads m_bodyState when it runs, so
    // only the latest state is drawn. The flag is cleared before renderBody so that a change
    // during the render can queue another.
    m_bodyRenderQueued = true;
    afterCurrentFrame(this, [this] {
        m_bodyRenderQueued = false;
        renderBody();
    });
}

ProjectPage::Body ProjectPage::body() const
{
    const QWidget *current = m_body->currentWidget();
    if (current == m_spinnerPage)
        return Body::Spinner;
    if (current == m_messagePage)
        return Body::Message;
    if (current == m_gridPage)
        return Body::Grid;
    return Body::Empty;
}

void ProjectPage::renderBody()
{
    // The local copy keeps this state alive for the whole render, even if m_bodyState is replaced
    // meanwhile.
    const auto state = m_bodyState;
    if (std::holds_alternative<ProjectLoading>(*state)) {
        m_body->setCurrentWidget(m_spinnerPage);
        discardGrid();
        return;
    }
    if (auto error = stateAs<ProjectError>(state)) {
        m_message->setText(maskSecrets(error->message));
        // Asked before the page is switched, because hiding the grid takes the focus away from it.
        // Keyboard users then land on the retry button instead of nowhere.
        const bool hadFocus = m_grid && m_grid->isAncestorOf(QApplication::focusWidget());
        m_body->setCurrentWidget(m_messagePage);
        discardGrid();
        if (hadFocus)
            m_retry->setFocus(Qt::OtherFocusReason);
        return;
    }
    const bool filtered = std::holds_alternative<ProjectFiltered>(*state);
    // Reached by the initial state, and by Syncing when the page is built in the middle of a sync.
    if (!filtered && !std::holds_alternative<ProjectLoaded>(*state)) {
        m_body->setCurrentWidget(m_empty);
        discardGrid();
        return;
    }
    // A reload's Loading normally discards the grid. When Loading and Loaded both arrive before
    // the queued render, the spinner is never drawn, and this flag is what still replaces the old
    // grid.
    if (m_rebuildGrid)
        discardGrid();
    if (!m_grid && m_services.grid.make) {
        m_grid = m_services.grid.make(m_gridPage);
        m_gridPage->layout()->addWidget(m_grid);
    }
    applyGridMargins();
    // The names are gathered only when debug output is on, which spares the loop over a long list.
    if (lcPages().isDebugEnabled()) {
        const QList<Project> &shown = filtered ? stateAs<ProjectFiltered>(state)->filteredProjects
                                               : stateAs<ProjectLoaded>(state)->projects;
        QStringList names;
        for (const Project &project : shown)
            names.append((project.isFavorite ? u"♥"_qs : QString()) + project.projectName);
        qCDebug(lcPages).noquote() << QStringLiteral("Grid shows %1 projects: %2")
                                          .arg(shown.size())
                                          .arg(names.join(u", "_qs));
    }
    // New and kept grids alike get their content here, before the page is brought to the front.
    // After a sync the same grid is kept and just receives the new state.
    if (m_grid && m_services.grid.show)
        m_services.grid.show(m_grid, state);
    m_body->setCurrentWidget(m_gridPage);
}

void ProjectPage::discardGrid()
{
    m_rebuildGrid = false;
    if (!m_grid)
        return;
    // m_grid is emptied first, so renderBody can make a new grid at once. Deletion waits for the
    // event loop, since the call may come from inside the grid's own event handling; hide() keeps
    // the old one out of sight until then.
    QWidget *grid = std::exchange(m_grid, nullptr);
    grid->hide();
    grid->deleteLater();
}

// The gate for reload, openMenu, sync and logout, so that shortcuts do not act beneath a dialog or
// another page. A hidden page does not count as covered by the second test.
bool ProjectPage::isCovered() const
{
    // A dialog over it: the logout, a description, or the link dialogs.
    if (ModalOverlay::openOver(this))
        return true;
    // A page pushed over this one (the project's details, say).
    return isVisible() && !isReachable(m_body);
}

// Acts only in the error state, so clicks after the bloc has left it add no second fetch.
void ProjectPage::reload()
{
    if (isCovered() || !std::holds_alternative<ProjectError>(*m_services.bloc->state()))
        return;
    m_services.bloc->add(ProjectFetch { .isRefresh = false, .isFirstLoad = false });
}

void ProjectPage::openMenu()
{
    // The menu is a child of the page, so finding one means it is already open.
    if (isCovered() || findChild<PageMenu *>())
        return;
    // The page's own entries keep their places (Logout one step below Sync); what other
    // features add comes after them.
    QList<PageMenu::Entry> entries {
        { QStringLiteral("sync"), &PageIcons::paintSync, Qt::white, QStringLiteral("Sync") },
        { QStringLiteral("logout"), &PageIcons::paintLogout, Theme::red(),
            QStringLiteral("Logout") },
    };
    for (const ProjectPageMenuEntry &extra : m_services.menuEntries)
        entries.append({ extra.value, extra.icon, Qt::white, extra.label });
    for (const auto &extra : std::as_const(m_menuEntries))
        entries.append({ extra.value, extra.icon, Qt::white, extra.label });
    if (m_services.openLinks)
        // Last, so that Sync and Logout keep their places (and their keys).
        entries.append({ QStringLiteral("links"), &PageIcons::paintLinks, Qt::white,
            QStringLiteral("Links") });
    auto *menu = new PageMenu(entries, this);
    QPointer<ProjectPage> self(this);
    menu->onSelected = [self](const QString &value) {
        if (!self)
            return;
        // The built-in values are tested first, so an added entry with the value "sync" or
        // "logout" would run the page's own action. Added entries that share a value all run,
        // those of m_services before those of m_menuEntries.
        if (value == u"sync") {
            self->sync();
        } else if (value == u"logout") {
            self->logout();
        } else if (value == u"links" && self->m_services.openLinks) {
            self->m_services.openLinks();
        } else {
            for (const ProjectPageMenuEntry &extra : self->m_services.menuEntries) {
                if (extra.value == value && extra.action)
                    extra.action();
            }
            for (const auto &extra : std::as_const(self->m_menuEntries)) {
                if (extra.value == value && extra.action)
                    extra.action(self);
            }
        }
    };
    menu->popup(m_menuButton);
}

// True says only that the page was not covered. While loading, already syncing or after an error,
// no event is added and the result is still true.
bool ProjectPage::sync()
{
    if (isCovered())
        return false;
    const auto state = m_services.bloc->state();
    if (std::holds_alternative<ProjectLoaded>(*state)) {
        m_services.bloc->add(ProjectSync {});
    } else if (auto filtered = stateAs<ProjectFiltered>(state)) {
        // The current filter and its results travel with the event, so the bloc has what it needs
        // to return to the filtered view.
        m_services.bloc->add(ProjectSync { .filteredProjects = filtered->filteredProjects,
            .domain = filtered->domain,
            .platform = filtered->platform,
            .technology = filtered->technology,
            .isFavSelected = filtered->isFavSelected,
            .isFiltered = true });
    }
    return true;
}

// Index 1 is the place right below the top bar, so a later banner sits above an earlier one. The
// cast relies on the QVBoxLayout that buildLayout installs.
void ProjectPage::addBanner(QWidget *banner)
{
    banner->setParent(this);
    static_cast<QVBoxLayout *>(layout())->insertWidget(1, banner);
}

// Appended below the body; a later footer goes under the earlier ones.
void ProjectPage::addFooter(QWidget *footer)
{
    footer->setParent(this);
    layout()->addWidget(footer);
}

// Index 0 puts the item left of the sync indicator, and the newest one leftmost.
void ProjectPage::addTopBarItem(QWidget *item)
{
    item->setParent(m_topBar);
    m_actions->insertWidget(0, item, 0, Qt::AlignVCenter);
}

// Only opens the question; the steps run if the user confirms. A size of -1 stands for unknown,
// and the dialog mentions the offline pack only for sizes above 0.
void ProjectPage::logout()
{
    if (isCovered())
        return;
    showCustomDialog(
        this, m_services.logout, m_services.offlinePackBytes ? m_services.offlinePackBytes() : -1);
}

} // namespace vellora
