/*
 * Holds a project record in the server's own shape, before the data source turns it into the
 * Project that the screens and the store use. Single values are optional, so a field without a
 * value stays distinct from an empty text, a zero or false; the lists have no such state and are
 * simply empty.
 */
#pragma once

#include "base/json.h"
#include "feature/portfolio/data/models/id.h"
#include "feature/portfolio/data/models/organization_id.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vellora {

struct JsonPath;

// One project as the server sends it.
struct ProjectsData
{
    // Favourite marks are carried over by this id; a record without one becomes a project with an
    // empty uniqueId and no mark.
    std::optional<QString> id; // "_id"
    // Never read from an answer; written as null.
    std::optional<OrganizationId> organizationId;
    std::optional<QString> orgCode;
    std::optional<QString> name;
    std::optional<QString> logo;
    std::optional<QString> description;
    // The data source joins the titles of these lists into one text, with "null" for a missing
    // title: "Web" and an untitled record give "Web, null".
    QList<Id> domainId;
    QList<Id> platformId;
    QList<Id> technologyId;
    std::optional<QString> duration;
    std::optional<QString> teamSize;
    std::optional<QString> website;
    std::optional<QString> videoLink;
    QStringList screenShots;
    std::optional<QString> iosAppStoreLink;
    std::optional<QString> androidPlayStoreLink;
    std::optional<QString> clientName;
    std::optional<QString> clientCountry;
    std::optional<QString> status;
    std::optional<QDateTime> createdDate;
    std::optional<QDateTime> updatedDate;
    std::optional<bool> deleted;
    std::optional<Json> deletedAt;
    std::optional<qint64> version; // "__v"

    static ProjectsData fromJson(const Json &json);
    static ProjectsData fromJson(const Json &json, const JsonPath &path);
    Json toJson() const;
};

} // namespace vellora
