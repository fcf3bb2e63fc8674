#pragma once

#include "feature/portfolio/presentation/bloc/project_state.h"
#include "feature/portfolio/presentation/pages/logout_dialog.h"
#include "feature/portfolio/presentation/pages/page_icons.h"
#include "feature/portfolio/presentation/pages/sync_icon_with_text.h"

#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QPainter;
class QRectF;
class QHBoxLayout;
class QLabel;
class QStackedWidget;

namespace vellora {

class CircularProgressIndicator;
class CustomButton;
class CreateLinkButton;
class ProjectBloc;

// The card grid in the body. The page makes it once, the first time it shows projects,
// and hands it the state to show at every redraw (ProjectLoaded or ProjectFiltered).
struct ProjectGridSlot
{
    std::function<QWidget *(QWidget *parent)> make;
    std::function<void(QWidget *grid, const std::shared_ptr<const ProjectState> &state)> show;
};

// Loads the organisation's logo from the network, bypassing any disk cache, and calls
// done once with the image or with nothing when it failed. context: done is not called
// once it is gone.
using LogoLoader
    = std::function<void(const QUrl &url, QObject *context, std::function<void(QImage)> done)>;

// A further entry of the page's menu, below "Sync" and "Logout", for features the page
// only hosts.
struct ProjectPageMenuEntry
{
    QString value;
    void (*icon)(QPainter &, const QRectF &, const QColor &);
    QString label;
    std::function<void()> action;
};

struct ProjectPageServices
{
    std::shared_ptr<ProjectBloc> bloc;
    LogoutSteps logout; // what the logout erases
    ProjectGridSlot grid;
    LogoLoader logoLoader; // without one the bundled logo shows
    QList<ProjectPageMenuEntry> menuEntries {};
    // The organisation's logo address as the last sync left it; without one, or without
    // an address, the bundled logo shows.
    std::function<std::optional<QString>()> logoAddress {};
    // Size of the offline pack, which the logout removes; without one the dialog says
    // nothing of a pack.
    std::function<qint64()> offlinePackBytes {};
    // Opens the organisation's links; without it the menu has no "Links" entry.
    std::function<void()> openLinks {};
    // When the list was last synced successfully, as the data layer knows it. Without one
    // the page counts every sync that ended with a list as a success.
    std::function<std::optional<QDateTime>()> lastSuccessfulSync {};
};

// The "/home" screen: a dark top bar (the organisation's logo, the syncing indicator, the
// place of the "Create Link" button, the menu with "Sync" and "Logout") above a body that
// draws the ProjectBloc state.
//
//   first frame ─► ProjectFetch(isRefresh true, isFirstLoad true)
//   "Sync" (menu, F5, Ctrl+R) ─► ProjectSync from the state shown; nothing unless it is
//                                ProjectLoaded or ProjectFiltered
//   "Logout" ─► the logout confirmation (showCustomDialog)
//
// Body: spinner for ProjectLoading, the message (with "Try again", which reloads from the
// store) for ProjectError, the grid for ProjectLoaded and ProjectFiltered, empty
// otherwise. The grid is discarded whenever something else shows and after a reload, so
// that its filter bar and search text start anew with the reloaded list. It keeps what it shows
// during a synchronisation, after a second error, and when a new list holds the same records.
// Redraws are drawn once per frame with the latest state, so a filter's Loading and
// Filtered, emitted together, never flash the spinner.
class ProjectPage final : public QWidget
{
    Q_OBJECT

public:
    enum class Body { Empty, Spinner, Message, Grid };

    explicit ProjectPage(ProjectPageServices services, QWidget *parent = nullptr);
    ~ProjectPage() override;

    // Whether the body redraws when going from previous to next.
    static bool shouldRedrawBody(const std::shared_ptr<const ProjectState> &previous,
        const std::shared_ptr<const ProjectState> &next);
    // Lengths differ, or some position holds a different record.
    static bool _projectsChanged(const QList<Project> &before, const QList<Project> &after);

    Body body() const;
    // The state the body was last drawn from.
    std::shared_ptr<const ProjectState> bodyState() const { return m_bodyState; }
    QWidget *grid() const { return m_grid; }
    // Where the "Create Link" button goes, between the indicator and the menu.
    QHBoxLayout *createLinkSlot() const { return m_createLinkSlot; }
    CreateLinkButton *createLinkButton() const { return m_createLinkButton; }
    SyncIconWithText *syncIndicator() const { return m_syncIndicator; }
    QAbstractButton *menuButton() const { return m_menuButton; }
    QLabel *logo() const { return m_logo; }
    // The logo address being shown, empty when the bundled logo shows.
    QUrl logoUrl() const { return m_logoUrl; }

    void openMenu();
    // Starts a sync unless another page covers this one (false then: nothing was done, and
    // a try the server asked for has to wait until the page is shown again).
    bool sync();
    void logout();
    // Loads the projects again from the store (the way back from an error).
    void reload();

    // What other features add to the page: a row between the top bar and the body, and
    // menu entries after "Sync" and "Logout" (each runs with the page).
    struct MenuEntry
    {
        QString value;
        PageIcons::Painter icon;
        QString label;
        std::function<void(QWidget *page)> action;
    };
    void addBanner(QWidget *banner);
    // A row along the page's foot: when it comes or goes, the grid grows or shrinks from
    // below and no card moves under the pointer.
    void addFooter(QWidget *footer);
    // A control in the top bar, just before the syncing indicator.
    void addTopBarItem(QWidget *item);
    void setMenuEntries(QList<MenuEntry> entries) { m_menuEntries = std::move(entries); }

    static QFont messageFont();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildLayout();
    void applyScale();
    void applyGridMargins();
    void onStateChanged();
    void renderTopBar(const std::shared_ptr<const ProjectState> &state);
    void renderLogo();
    void showFallbackLogo();
    void showLogoImage(const QImage &image);
    void scheduleBodyRender();
    void renderBody();
    QString syncTooltip() const;
    // A dialog or a page over this one: its keys must not act behind it.
    bool isCovered() const;
    void discardGrid();

    ProjectPageServices m_services;
    QList<MenuEntry> m_menuEntries;
    std::shared_ptr<const ProjectState> m_previous;
    std::shared_ptr<const ProjectState> m_bodyState;
    bool m_bodyRenderQueued = false;
    bool m_started = false;
    bool m_syncRunning = false;
    std::optional<QDateTime> m_lastSyncFinished;

    QWidget *m_topBar = nullptr;
    QLabel *m_logo = nullptr;
    QUrl m_logoUrl;
    std::optional<QString> m_logoSource; // the preference text last acted on
    bool m_logoFailed = false; // tried again after the next successful download
    QHBoxLayout *m_actions = nullptr;
    QWidget *m_indicatorHolder = nullptr;
    QPointer<SyncIconWithText> m_syncIndicator;
    QHBoxLayout *m_createLinkSlot = nullptr;
    CreateLinkButton *m_createLinkButton = nullptr;
    QAbstractButton *m_menuButton = nullptr;

    QStackedWidget *m_body = nullptr;
    QWidget *m_empty = nullptr;
    CircularProgressIndicator *m_spinner = nullptr;
    QWidget *m_spinnerPage = nullptr;
    QWidget *m_messagePage = nullptr;
    QLabel *m_message = nullptr;
    CustomButton *m_retry = nullptr;
    QWidget *m_gridPage = nullptr;
    QWidget *m_grid = nullptr;
    // A reload (not a filter) ended: the grid, its filter bar and search text start anew.
    bool m_rebuildGrid = false;
};

} // namespace vellora
