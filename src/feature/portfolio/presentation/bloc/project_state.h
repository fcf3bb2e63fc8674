#pragma once

#include "feature/portfolio/domain/project.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <variant>

namespace vellora {

struct ProjectInitial
{
};

// A load or a filter is under way.
struct ProjectLoading
{
};

// A user synchronisation is under way.
struct ProjectSyncingState
{
};

// The full list without a selection.
struct ProjectLoaded
{
    QList<Project> projects {};
    QStringList domains {}; // each choice list begins with "All"
    QStringList platforms {};
    QStringList technologies {};
    bool isNewDataFound = false;

    ProjectLoaded copyWith(QList<Project> newProjects) const;
};

// The full list, the part of it that passes the selection, and the selection itself.
struct ProjectFiltered
{
    QList<Project> allProjects {};
    QList<Project> filteredProjects {};
    QStringList domains {};
    QStringList platforms {};
    QStringList technologies {};
    QString domain {};
    QStringList platform {};
    QStringList technology {};
    bool isFavSelected = false;

    ProjectFiltered copyWith(
        QList<Project> newFilteredProjects, QList<Project> newAllProjects) const;
};

struct ProjectError
{
    QString message {};
};

// States have no equality on purpose: every emitted state is a new object and is passed
// on, even when it holds what the previous one held.
using ProjectState = std::variant<ProjectInitial, ProjectLoading, ProjectSyncingState,
    ProjectLoaded, ProjectFiltered, ProjectError>;

// The state as one alternative, sharing ownership with the whole state, or null:
//   if (auto loaded = stateAs<ProjectLoaded>(bloc.state())) ...
template<typename Alternative>
std::shared_ptr<const Alternative> stateAs(const std::shared_ptr<const ProjectState> &state)
{
    if (const Alternative *alternative = state ? std::get_if<Alternative>(state.get()) : nullptr)
        return std::shared_ptr<const Alternative>(state, alternative);
    return nullptr;
}

// Whether a redraw is due between two project lists: lengths differ or some position
// holds a different record. Lists sharing their records are unchanged at once; lists of
// equal records count as unchanged too, so that a synchronisation that brought nothing new
// leaves the grid (and its scroll position) alone.
bool projectListsDiffer(const QList<Project> &before, const QList<Project> &after);

} // namespace vellora
