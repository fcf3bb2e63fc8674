#pragma once

#include "base/json.h"

#include <QString>
#include <QStringList>

namespace vellora {

// One project of the organisation's portfolio. A record is never changed in place: a
// changed copy (copyWith) replaces it.
struct Project
{
    QString projectName;
    QString uniqueId;
    QString country;
    QString category; // platform titles joined by ", "
    QString clientName;
    QString technologyFrontEnd; // technology titles joined by ", "
    QString technologyBackEnd; // written, never read back
    QString domain; // domain titles joined by ", "
    QString description;
    QString teamSize;
    QString status;
    QString galleryVideo;
    QString caseStudy; // written, never read back
    QString androidUrl;
    QStringList galleryScreenshot;
    QString webUrl;
    QString iosUrl;
    QString featuredImage;
    QString duration;
    QString test; // written, never read back
    bool isFavorite = false;

    // The stored map: all 21 fields, in declaration order.
    Json toJson() const;
    Project copyWith(bool isFavorite) const;
    // Whether this is the project a favourite mark is meant for: the one with that server
    // id; a project the server sent without an id is known only by its name, among the
    // other projects without one.
    bool isIdentifiedBy(const QString &id, const QString &name) const
    {
        return id.isEmpty() ? uniqueId.isEmpty() && projectName == name : uniqueId == id;
    }
    // Reads a stored project map: absent or null fields take their defaults; a field of
    // the wrong type throws TypeError.
    static Project fromJson(const Json &map);
    // One field of a stored project map, as fromJson reads it: "" (false) when absent or
    // null, TypeError when of another type.
    static QString readText(const Json &map, const char *key);
    static bool readFavorite(const Json &map);

    bool operator==(const Project &) const = default;
};

} // namespace vellora
