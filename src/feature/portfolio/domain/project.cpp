/*
 * Converts a project record to and from its stored JSON map. toJson() writes every field, while
 * fromJson() goes through readText() and readFavorite() for plain fields and handles the team size
 * and screenshots itself. Absent and null values become defaults, and a wrong type throws
 * TypeError, so a caller gets a whole record or an exception.
 */
#include "feature/portfolio/domain/project.h"

#include "core/errors.h"

namespace vellora {

namespace {

// Goes through UTF-8, the encoding of std::string here, so non-Latin text survives storage.
Json text(const QString &value)
{
    return value.toStdString();
}

} // namespace

QString Project::readText(const Json &map, const char *key)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return {};
    // Nothing is converted silently: a "country" of 5 throws with the text 'Project field
    // "country" holds number, not a text.'
    if (!it->is_string())
        throw TypeError(QStringLiteral("Project field \"%1\" holds %2, not a text.")
                            .arg(QLatin1String(key), QLatin1String(it->type_name())));
    return toQString(it->get_ref<const std::string &>());
}

bool Project::readFavorite(const Json &map)
{
    const auto it = map.find("isFavorite");
    if (it == map.end() || it->is_null())
        return false;
    // Only a real boolean is accepted: 1 or "true" throws instead of counting as a mark.
    if (!it->is_boolean())
        throw TypeError(QStringLiteral("Project field \"isFavorite\" holds %1, not a boolean.")
                            .arg(QLatin1String(it->type_name())));
    return it->get<bool>();
}

Json Project::toJson() const
{
    // Starts as an array so that a project without screenshots stores [] and not null, the value
    // of a default-constructed Json.
    Json screenshots = Json::array();
    for (const QString &url : galleryScreenshot)
        screenshots.push_back(url.toStdString());
    Json map = Json::object();
    map["projectName"] = text(projectName);
    map["uniqueId"] = text(uniqueId);
    map["country"] = text(country);
    map["category"] = text(category);
    map["clientName"] = text(clientName);
    map["technologyFrontEnd"] = text(technologyFrontEnd);
    map["technologyBackEnd"] = text(technologyBackEnd);
    map["domain"] = text(domain);
    map["description"] = text(description);
    map["teamSize"] = text(teamSize);
    map["status"] = text(status);
    map["galleryVideo"] = text(galleryVideo);
    map["caseStudy"] = text(caseStudy);
    map["androidUrl"] = text(androidUrl);
    map["galleryScreenshot"] = std::move(screenshots);
    map["webUrl"] = text(webUrl);
    map["iosUrl"] = text(iosUrl);
    map["featuredImage"] = text(featuredImage);
    map["duration"] = text(duration);
    map["test"] = text(test);
    map["isFavorite"] = isFavorite;
    return map;
}

Project Project::copyWith(bool newIsFavorite) const
{
    // The strings and the list are implicitly shared, so this copies references and not their
    // contents.
    Project copy = *this;
    copy.isFavorite = newIsFavorite;
    return copy;
}

// A round trip through toJson() need not give an equal record: technologyBackEnd, caseStudy and
// test come back empty, so a project stored with a case study differs under operator== after
// reading.
Project Project::fromJson(const Json &map)
{
    if (!map.is_object())
        throw TypeError(QStringLiteral("A stored project is %1, not a map.")
                            .arg(QLatin1String(map.type_name())));
    Project project;
    project.projectName = readText(map, "projectName");
    project.uniqueId = readText(map, "uniqueId");
    project.country = readText(map, "country");
    project.category = readText(map, "category");
    project.clientName = readText(map, "clientName");
    project.technologyFrontEnd = readText(map, "technologyFrontEnd");
    project.domain = readText(map, "domain");
    project.description = readText(map, "description");
    project.status = readText(map, "status");
    project.galleryVideo = readText(map, "galleryVideo");
    project.androidUrl = readText(map, "androidUrl");
    project.webUrl = readText(map, "webUrl");
    project.iosUrl = readText(map, "iosUrl");
    project.featuredImage = readText(map, "featuredImage");
    project.duration = readText(map, "duration");

    // The server has sent the team size as a number; keep its text form.
    if (const auto it = map.find("teamSize"); it != map.end() && !it->is_null())
        project.teamSize
            = it->is_string() ? toQString(it->get_ref<const std::string &>()) : jsonText(*it);

    // An absent or null list leaves galleryScreenshot empty. A single element that is not a text,
    // null included, rejects the whole project; the order of the pictures is kept.
    if (const auto it = map.find("galleryScreenshot"); it != map.end() && !it->is_null()) {
        if (!it->is_array())
            throw TypeError(
                QStringLiteral("Project field \"galleryScreenshot\" holds %1, not a list of texts.")
                    .arg(QLatin1String(it->type_name())));
        for (const Json &url : *it) {
            if (!url.is_string())
                throw TypeError(
                    QStringLiteral("Project field \"galleryScreenshot\" holds %1 in its list.")
                        .arg(QLatin1String(url.type_name())));
            project.galleryScreenshot.append(toQString(url.get_ref<const std::string &>()));
        }
    }

    project.isFavorite = readFavorite(map);
    return project;
}

} // namespace vellora
