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
    // Appends the same map as toJson() in the store's encoding, without building it: the
    // way a large list reaches the store.
    void encode(QByteArray &out) const;
    ProjectDataModel copyWith(QList<Project> projects) const;
    // Reads the map stored under "projects". Its "projects" must be a list of project
    // maps (else TypeError); the stored "isNewDataFound" is not read back.
    static ProjectDataModel fromStored(const Json &storedMap);
};

} // namespace vellora
