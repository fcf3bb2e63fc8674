/*
 * Holds the projects and the organisation of one listing answer.
 */
#pragma once

#include "base/json.h"
#include "feature/portfolio/data/models/organization_id.h"
#include "feature/portfolio/data/models/projects_data.h"

#include <QList>
#include <optional>

namespace vellora {

struct JsonPath;

// The payload of a listing answer.
struct Data
{
    QList<ProjectsData> projects;
    // Empty when the key is absent or null; projects is then an empty list instead.
    std::optional<OrganizationId> organizationDetails;

    static Data fromJson(const Json &json);
    static Data fromJson(const Json &json, const JsonPath &path);
    Json toJson() const;
};

} // namespace vellora
