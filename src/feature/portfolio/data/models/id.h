#pragma once

#include "base/json.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace vellora {

struct JsonPath;

// An entry of a project's domain, platform or technology list.
struct Id
{
    std::optional<QString> id; // "_id"
    std::optional<QString> title;
    std::optional<QString> remark;
    std::optional<QString> userId;
    std::optional<QString> recordType;
    std::optional<QString> createdBy;
    std::optional<QString> categoryId;
    std::optional<QString> status;
    std::optional<QDateTime> createdDate;
    std::optional<QDateTime> updatedDate;
    std::optional<bool> deleted;
    std::optional<Json> deletedAt;
    std::optional<qint64> version; // "__v"

    // Throws TypeError naming the key path when a value has the wrong type.
    static Id fromJson(const Json &json);
    static Id fromJson(const Json &json, const JsonPath &path);
    Json toJson() const;
};

} // namespace vellora
