#pragma once

#include "base/json.h"

#include <QString>
#include <optional>

namespace vellora {

struct JsonPath;

// The organisation as the listing answer describes it.
struct OrganizationId
{
    std::optional<QString> id; // "_id"
    std::optional<QString> name;
    std::optional<QString> logo;
    std::optional<qint64> lastSyncTime;

    static OrganizationId fromJson(const Json &json);
    static OrganizationId fromJson(const Json &json, const JsonPath &path);
    Json toJson() const;
};

} // namespace vellora
