#pragma once

#include "base/json.h"
#include "feature/portfolio/domain/project.h"

#include <QList>
#include <QString>
#include <optional>

namespace vellora {

// One project of a pitch list, named by the server's stable identifier. The name is the
// one last seen, so that a project that has left the portfolio can still be shown by name.
struct PitchEntry
{
    QString uniqueId;
    QString projectName;

    bool operator==(const PitchEntry &) const = default;
};

// A named, ordered choice of projects to show a prospect. Status and client name are
// shown on the slides only when the list says so.
struct PitchList
{
    QString id;
    QString name;
    QList<PitchEntry> entries;
    bool showStatus = false;
    bool showClientName = true;

    bool operator==(const PitchList &) const = default;
};

// A list's entry matched against the current projects: the project as the last sync left
// it, or nothing when it is gone from the portfolio.
struct ResolvedEntry
{
    PitchEntry entry;
    std::optional<Project> project;

    bool isGone() const { return !project.has_value(); }
};

namespace PitchLists {

// The stored form: {"version": 1, "lists": [{"id", "name", "showStatus", "showClientName",
// "projects": [{"uniqueId", "projectName"}]}]}.
constexpr int formatVersion = 1;
Json toJson(const QList<PitchList> &lists);
// Reads what it can: members of the wrong type take their defaults, a list or project
// that cannot be read at all is skipped, members it does not know are ignored (a newer
// version may add some).
QList<PitchList> fromJson(const Json &value);

QList<ResolvedEntry> resolve(const PitchList &list, const QList<Project> &projects);
// The projects of the list that are still in the portfolio, in the list's order.
QList<Project> presentProjects(const PitchList &list, const QList<Project> &projects);

} // namespace PitchLists

} // namespace vellora
