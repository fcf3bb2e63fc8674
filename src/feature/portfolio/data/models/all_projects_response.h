#pragma once

#include "base/json.h"
#include "feature/portfolio/data/models/data.h"

#include <QString>
#include <optional>

namespace vellora {

struct JsonPath;

// The answer of the listing endpoint (sign-in and synchronisation).
struct AllProjectsResponse
{
    std::optional<QString> message;
    // Only true counts as success.
    std::optional<bool> success;
    std::optional<Data> data;

    static AllProjectsResponse fromJson(const Json &json);
    static AllProjectsResponse fromJson(const Json &json, const JsonPath &path);
    Json toJson() const;
};

} // namespace vellora
