#pragma once

#include "feature/portfolio/domain/project.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace vellora {

// Load the projects (see ProjectDataSourceImpl for the switches).
struct ProjectFetch
{
    bool isRefresh = false;
    bool isFirstLoad = false;
};

// A change of any filter control. The choice lists travel through unchanged.
struct ProjectFilter
{
    QList<Project> allProjects {};
    QStringList domains {};
    QStringList platforms {};
    QStringList technologies {};
    QString searchText {}; // already trimmed by the sender
    QString domain {};
    QStringList platform {};
    QStringList technology {};
    bool isFavSelected = false;
};

// A user synchronisation. From a filtered view it carries that view's selection, so that
// it can be applied again to the fresh list.
struct ProjectSync
{
    std::optional<QList<Project>> filteredProjects {};
    QString domain {};
    QStringList platform {};
    QStringList technology {};
    bool isFavSelected = false;
    bool isFiltered = false;
};

struct ProjectFavoriteToggled
{
    QString projectName {};
    bool isFavorite = false; // the mark before the toggle
    // Which project: the server's id (names need not be unique).
    QString uniqueId {};
};

using ProjectEvent = std::variant<ProjectFetch, ProjectFilter, ProjectSync, ProjectFavoriteToggled>;

} // namespace vellora
