#pragma once

#include "feature/portfolio/domain/project.h"
#include "feature/portfolio/presentation/bloc/project_event.h"
#include "feature/portfolio/presentation/bloc/project_state.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;

namespace vellora {

class FavouritesToggle;
class OfflineAvailability;
class OfflineToggle;
class FilterUI;
class ImageLoader;
class ProjectBloc;
class ProjectGridView;
class ProjectListModel;

// What the page passes at each Loaded/Filtered state.
struct ProjectCardInputs
{
    QList<Project> allProjects;
    QList<Project> filteredProjects;
    QStringList domains;
    QStringList platforms;
    QStringList technologies;
    QString domain;
    QStringList platform;
    QStringList technology;
    std::shared_ptr<const ProjectState> state; // the state shown
    bool isFavSelected = false;

    // The page's table: from a ProjectLoaded or ProjectFiltered state; nullopt otherwise.
    static std::optional<ProjectCardInputs> from(const std::shared_ptr<const ProjectState> &state);
};

// The portfolio's working area: the filter bar and the favourites-only toggle above the
// grid of project cards. Every change of a filter control sends one ProjectFilter with the
// whole selection (the other values from the inputs, the search text from the field); the
// result comes back through setInputs. The control keeps its search text, scroll position
// and the multiple-choice selections for as long as it lives.
class ProjectCard final : public QWidget
{
    Q_OBJECT

public:
    ProjectCard(ProjectBloc &bloc, ImageLoader &images, QWidget *parent = nullptr);
    ~ProjectCard() override;

    void setInputs(ProjectCardInputs inputs); // a new state only replaces the inputs
    const ProjectCardInputs &inputs() const { return m_inputs; }

    // The card's open action (the details page fills it in): the project and the card's
    // rectangle in window coordinates, for the container transition.
    std::function<void(const Project &project, const QRect &cardRectInWindow)> onOpenProject;

    // Where events go; the bloc by default. Tests record them here.
    void setEventSink(std::function<void(ProjectEvent)> sink);

    // Builds and sends one ProjectFilter: the values not given come from the inputs.
    void _filterProjects(std::optional<QString> domain = std::nullopt,
        std::optional<QStringList> platform = std::nullopt,
        std::optional<QStringList> technology = std::nullopt,
        std::optional<bool> isFavSelected = std::nullopt);

    // The projects the grid shows for the current inputs (and the offline choice).
    const QList<Project> &shownProjects() const;

    // Shows which projects are available offline (a mark on their cards) and adds the
    // "Available offline" choice beside the favourites switch; null takes both away.
    void setOfflineAvailability(OfflineAvailability *offline);
    OfflineToggle *offlineToggle() const { return m_offlineToggle; }
    bool isOfflineOnly() const { return m_offlineOnly; }
    void setOfflineOnly(bool on);

    FilterUI *filterBar() const { return m_filterUI; }
    ProjectGridView *grid() const { return m_grid; }
    FavouritesToggle *favouritesToggle() const { return m_toggle; }
    QLabel *emptyText() const { return m_emptyText; }

private:
    void send(ProjectEvent event);
    void toggleHeart(int row);
    void open(int row);
    void applyScale();
    void showProjects();

    ProjectBloc &m_bloc;
    std::function<void(ProjectEvent)> m_sink;
    ProjectCardInputs m_inputs;
    FilterUI *m_filterUI;
    FavouritesToggle *m_toggle;
    QStackedWidget *m_body;
    ProjectListModel *m_model;
    ProjectGridView *m_grid;
    QWidget *m_emptyPage;
    QLabel *m_emptyText;
    OfflineAvailability *m_offline = nullptr;
    OfflineToggle *m_offlineToggle = nullptr;
    bool m_offlineOnly = false;
    QList<Project> m_offlineShown;
};

} // namespace vellora
