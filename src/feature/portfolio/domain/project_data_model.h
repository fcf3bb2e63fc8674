#pragma once

#include "base/json.h"
#include "feature/portfolio/domain/project.h"

#include <QList>

namespace vellora {

// The project list with the flag telling whether the last synchronisation brought it
// fresh from the server.
struct ProjectDataModel
{
    QList<Project> projects;
    bool isNewDataFound = false;

    // {"projects": [...], "isNewDataFound": ...}
    Json toJson() const;
    ProjectDataModel copyWith(QList<Project> projects) const;
    // Reads the map stored under "projects". Its "projects" must be a list of project
    // maps (else TypeError); the stored "isNewDataFound" is not read back.
    static ProjectDataModel fromStored(const Json &storedMap);
    // The "projects" list of a stored map (else TypeError).
    static const Json &storedProjects(const Json &storedMap);
};

} // namespace vellora
