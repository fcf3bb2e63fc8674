#pragma once

#include "base/json.h"

#include <QString>

namespace vellora {

struct JsonPath;

// The answer of the link endpoint; every field is required.
struct ProjectLinkResponse
{
    QString message;
    bool success = false;
    QString data; // the public portfolio link

    static ProjectLinkResponse fromJson(const Json &json);
    static ProjectLinkResponse fromJson(const Json &json, const JsonPath &path);
    Json toJson() const;
};

} // namespace vellora
