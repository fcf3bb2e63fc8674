#pragma once

#include "core/json.h"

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
    // Reads a stored project map: absent or null fields take their defaults; a field of
    // the wrong type throws TypeError.
    static Project fromJson(const Json &map);

    bool operator==(const Project &) const = default;
};

} // namespace vellora
