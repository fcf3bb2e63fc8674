/*
 * Joins the filter bar, the favourites and offline switches and the project grid, and keeps the
 * last inputs they were filled from. A user's change goes out as an event built by _filterProjects
 * or toggleHeart and sent through send; the card does not change those inputs itself. The result
 * comes back through setInputs, which refills the controls and calls showProjects. The offline
 * choice is the exception: it is held here and narrows the list without an event. Row numbers from
 * the grid refer to shownProjects, the same list that is given to the model.
 */
#include "feature/portfolio/presentation/controls/project_card.h"

#include "core/screen_util.h"
#include "feature/portfolio/domain/offline_availability.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/controls/favourites_toggle.h"
#include "feature/portfolio/presentation/controls/filter_style.h"
#include "feature/portfolio/presentation/controls/filter_ui.h"
#include "feature/portfolio/presentation/controls/offline_toggle.h"
#include "feature/portfolio/presentation/controls/project_card_delegate.h"
#include "feature/portfolio/presentation/controls/project_grid_view.h"
#include "feature/portfolio/presentation/controls/project_list_model.h"
#include "widgets/reachable.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vellora {

std::optional<ProjectCardInputs> ProjectCardInputs::from(
    const std::shared_ptr<const ProjectState> &state)
{
    // A loaded state has no selection, so the filtered list, the chosen values and the favourites
    // flag keep their defaults.
    if (const auto loaded = stateAs<ProjectLoaded>(state)) {
        ProjectCardInputs inputs;
        inputs.allProjects = loaded->projects;
        inputs.domains = loaded->domains;
        inputs.platforms = loaded->platforms;
        inputs.technologies = loaded->technologies;
        inputs.state = state;
        return inputs;
    }
    if (const auto filtered = stateAs<ProjectFiltered>(state)) {
        ProjectCardInputs inputs;
        inputs.allProjects = filtered->allProjects;
        inputs.filteredProjects = filtered->filteredProjects;
        inputs.domains = filtered->domains;
        inputs.platforms = filtered->platforms;
        inputs.technologies = filtered->technologies;
        inputs.domain = filtered->domain;
        inputs.platform = filtered->platform;
        inputs.technology = filtered->technology;
        inputs.state = state;
        inputs.isFavSelected = filtered->isFavSelected;
        return inputs;
    }
    // Other states have nothing for the card to show, which the caller can tell from the empty
    // result.
    return std::nullopt;
}

namespace {
const QString noProjects = u"No projects found."_qs;
const QString noFavourites = u"No favorite projects found."_qs;
const QString noneOffline = u"No projects available offline."_qs;
} // namespace

ProjectCard::ProjectCard(ProjectBloc &bloc, ImageLoader &images, QWidget *parent)
    : QWidget(parent)
    , m_bloc(bloc)
    , m_filterUI(new FilterUI(this))
    , m_toggle(new FavouritesToggle(this))
    , m_body(new QStackedWidget(this))
    , m_model(new ProjectListModel(this))
    , m_grid(new ProjectGridView(images, m_body))
    , m_emptyPage(new QWidget(m_body))
    , m_emptyText(new QLabel(m_emptyPage))
{
    setObjectName(u"projectCard"_qs);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, ProjectCardStyle::background());
    setPalette(background);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    // The bar and the switch area share the width 19 to 2.
    header->addWidget(m_filterUI, 19);
    auto *toggleArea = new QWidget(this);
    toggleArea->setObjectName(u"favouritesToggleArea"_qs);
    auto *toggleLayout = new QHBoxLayout(toggleArea);
    toggleLayout->setSpacing(0);
    toggleLayout->addWidget(m_toggle, 0, Qt::AlignLeft | Qt::AlignBottom);
    header->addWidget(toggleArea, 2);

    m_grid->setProjectModel(m_model);
    m_emptyText->setObjectName(u"emptyText"_qs);
    m_emptyText->setFont(ProjectCardStyle::emptyTextFont());
    m_emptyText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette white = m_emptyText->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    m_emptyText->setPalette(white);
    auto *emptyLayout = new QVBoxLayout(m_emptyPage);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    emptyLayout->addWidget(m_emptyText, 0, Qt::AlignHCenter | Qt::AlignTop);
    emptyLayout->addStretch(1);
    m_body->addWidget(m_grid);
    m_body->addWidget(m_emptyPage);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(m_body, 1);

    m_filterUI->onDomainChanged = [this](const QString &domain) { _filterProjects(domain); };
    m_filterUI->onPlatformChanged
        = [this](const QStringList &platform) { _filterProjects(std::nullopt, platform); };
    m_filterUI->onTechnologyChanged = [this](const QStringList &technology) {
        _filterProjects(std::nullopt, std::nullopt, technology);
    };
    // The text in the signal is not used, because _filterProjects reads the search field for every
    // event it builds.
    m_filterUI->onSearchChanged = [this](const QString &) { _filterProjects(); };
    // clicked comes only from the user, while setChecked in setInputs does not emit it, so new
    // inputs cannot send another event. The wanted value is the opposite of the last inputs, not
    // the button's own state, which has already flipped by now.
    connect(m_toggle, &QAbstractButton::clicked, this, [this] {
        _filterProjects(std::nullopt, std::nullopt, std::nullopt, !m_inputs.isFavSelected);
    });
    connect(m_grid, &ProjectGridView::heartRequested, this, &ProjectCard::toggleHeart);
    connect(m_grid, &ProjectGridView::openRequested, this, &ProjectCard::open);

    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        // Not behind a details page or a dialog: typing would filter a grid nobody sees.
        if (!isReachable(m_filterUI->searchField()))
            return;
        m_filterUI->searchField()->setFocus(Qt::ShortcutFocusReason);
        // With the old text selected, typing starts a new search at once.
        m_filterUI->searchField()->selectAll();
    });
    setTabOrder(m_filterUI->searchField(), m_toggle);
    setTabOrder(m_toggle, m_grid);

    applyScale();
    connect(&ScreenUtil::instance(), &ScreenUtil::metricsChanged, this, [this] { applyScale(); });
    // The filter bar gets its first inputs, and so the selectors' starting selection,
    // from the first setInputs.
    m_emptyText->setText(noProjects);
    // The empty page stands in until the first setInputs brings projects.
    m_body->setCurrentWidget(m_emptyPage);
}

ProjectCard::~ProjectCard() = default;

void ProjectCard::applyScale()
{
    // The heart sits beside the selector boxes: 25 after the bar, 20 before the edge.
    auto *area = m_toggle->parentWidget();
    // The bar's bottom margin plus half the height difference centres the button on the boxes.
    // With sp(20) at 20 and a button 35 high this is 20 + 5 = 25; a much taller button is held at
    // 0.
    const int bottom
        = qMax(0, qRound(sp(20) + (FilterStyle::boxHeight - m_toggle->sizeHint().height()) / 2.0));
    area->layout()->setContentsMargins(
        25 - (m_toggle->sizeHint().width() - FavouritesToggle::heartSize) / 2, 0, 20, bottom);
    m_emptyPage->layout()->setContentsMargins(0, qRound(sp(40)), 0, 0);
}

// A sink takes the events instead of the bloc, not in addition to it; setting an empty function
// sends them to the bloc again.
void ProjectCard::setEventSink(std::function<void(ProjectEvent)> sink)
{
    m_sink = std::move(sink);
}

void ProjectCard::send(ProjectEvent event)
{
    if (m_sink)
        m_sink(std::move(event));
    else
        m_bloc.add(std::move(event));
}

// Returns a reference to one of the card's own lists, so it must not be held across setInputs or
// showProjects.
const QList<Project> &ProjectCard::shownProjects() const
{
    if (m_offlineOnly)
        return m_offlineShown;
    // The kind of state decides, not whether the filtered list is empty: a filter that matches
    // nothing must show nothing rather than all projects.
    return stateAs<ProjectFiltered>(m_inputs.state) ? m_inputs.filteredProjects
                                                    : m_inputs.allProjects;
}

void ProjectCard::setInputs(ProjectCardInputs inputs)
{
    // The inputs are stored first because showProjects, and through it shownProjects, reads them
    // from the member.
    m_inputs = std::move(inputs);
    m_filterUI->setInputs(m_inputs.domains, m_inputs.platforms, m_inputs.technologies,
        m_inputs.domain, m_inputs.platform, m_inputs.technology);
    m_toggle->setChecked(m_inputs.isFavSelected);
    showProjects();
}

void ProjectCard::showProjects()
{
    if (m_offlineOnly) {
        // The offline choice narrows what the state holder's selection left.
        m_offlineOnly = false;
        const QList<Project> &selected = shownProjects();
        m_offlineOnly = true;
        m_offlineShown.clear();
        for (const Project &project : selected) {
            if (m_offline && m_offline->isAvailableOffline(project))
                m_offlineShown.append(project);
        }
    }
    const QList<Project> &shown = shownProjects();
    m_model->setProjects(shown);
    if (shown.isEmpty()) {
        // Favourites come first: with both switches on and nothing left, the favourites text is
        // shown.
        m_emptyText->setText(m_inputs.isFavSelected ? noFavourites
                : m_offlineOnly                     ? noneOffline
                                                    : noProjects);
        m_body->setCurrentWidget(m_emptyPage);
    } else {
        m_body->setCurrentWidget(m_grid);
    }
}

void ProjectCard::setOfflineAvailability(OfflineAvailability *offline)
{
    if (m_offline)
        disconnect(m_offline, nullptr, this, nullptr);
    m_offline = offline;
    if (!offline) {
        delete m_offlineToggle;
        // The pointer is cleared before setOfflineOnly, which would otherwise use the deleted
        // switch. That call also brings back the full list.
        m_offlineToggle = nullptr;
        m_grid->cardDelegate()->setOfflineMark({});
        setOfflineOnly(false);
        return;
    }
    // The switch is made once and kept when one source replaces another.
    if (!m_offlineToggle) {
        m_offlineToggle = new OfflineToggle(m_toggle->parentWidget());
        auto *row = static_cast<QBoxLayout *>(m_toggle->parentWidget()->layout());
        row->addWidget(m_offlineToggle, 0, Qt::AlignLeft | Qt::AlignBottom);
        row->addStretch(1);
        // As with the favourites switch, only a user's click arrives here, so setChecked in
        // setOfflineOnly does not call it again.
        connect(m_offlineToggle, &QAbstractButton::clicked, this,
            [this] { setOfflineOnly(!m_offlineOnly); });
        // Puts the new switch between the favourites switch and the grid in the Tab order.
        setTabOrder(m_toggle, m_offlineToggle);
        setTabOrder(m_offlineToggle, m_grid);
    }
    m_grid->cardDelegate()->setOfflineMark(
        [offline](const Project &project) { return offline->isAvailableOffline(project); });
    connect(offline, &OfflineAvailability::availabilityChanged, this, [this] {
        // The list depends on availability only while it is narrowed. Otherwise the same projects
        // stay and only their marks are drawn again.
        if (m_offlineOnly)
            showProjects();
        m_grid->viewport()->update();
    });
    m_grid->viewport()->update();
}

void ProjectCard::setOfflineOnly(bool on)
{
    // Without a source the choice stays off, whatever is asked for.
    m_offlineOnly = on && m_offline;
    if (m_offlineToggle)
        m_offlineToggle->setChecked(m_offlineOnly);
    showProjects();
}

// An argument left out keeps the value from the last inputs, while an empty list is a real value
// and replaces it. Choosing a domain, for example, passes only the first argument, and platforms,
// technologies and favourites go along unchanged. The full project list is sent each time, so a
// new filter does not build on the result of the previous one.
void ProjectCard::_filterProjects(std::optional<QString> domain,
    std::optional<QStringList> platform, std::optional<QStringList> technology,
    std::optional<bool> isFavSelected)
{
    ProjectFilter filter;
    filter.allProjects = m_inputs.allProjects;
    filter.domains = m_inputs.domains;
    filter.platforms = m_inputs.platforms;
    filter.technologies = m_inputs.technologies;
    // The inputs hold no search text, so it is read from the field; spaces around it do not count.
    filter.searchText = m_filterUI->searchText().trimmed();
    filter.domain = domain.value_or(m_inputs.domain);
    filter.platform = platform.value_or(m_inputs.platform);
    filter.technology = technology.value_or(m_inputs.technology);
    filter.isFavSelected = isFavSelected.value_or(m_inputs.isFavSelected);
    send(std::move(filter));
}

void ProjectCard::toggleHeart(int row)
{
    const QList<Project> &shown = shownProjects();
    if (row < 0 || row >= shown.size())
        return;
    const Project &project = shown.at(row);
    // Sends the favourite flag as it is now; the heart changes only when new inputs arrive.
    send(ProjectFavoriteToggled { project.projectName, project.isFavorite, project.uniqueId });
}

void ProjectCard::open(int row)
{
    const QList<Project> &shown = shownProjects();
    if (row < 0 || row >= shown.size() || !onOpenProject)
        return;
    // The card's edges may be fractional and are widened to whole numbers: from 10.4 with a width
    // of 100.3 it becomes 10 to 111, so 101 wide.
    const QRect card = m_grid->cardRect(row).toAlignedRect();
    // The grid reports positions within its viewport, while the open action gets them relative to
    // the window.
    const QRect inWindow(m_grid->viewport()->mapTo(window(), card.topLeft()), card.size());
    // A copy: the open action may lead to new inputs before it is done with the project.
    const Project project = shown.at(row);
    onOpenProject(project, inWindow);
}

} // namespace vellora
