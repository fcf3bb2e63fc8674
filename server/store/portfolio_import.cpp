/*
 * Turns the JSON text of a portfolio into import records, or into one message that says where the
 * text is wrong. parsePortfolio checks the shape, parses, and goes down through readOrganization
 * and readProject, which read each field with small helpers. The helpers throw at the first fault,
 * and parsePortfolio turns that into its error result, so the caller gets the whole portfolio or
 * nothing. No database or folder is touched here.
 */
#include "store/portfolio_import.h"

#include "base/json.h"
#include "common/json_shape.h"
#include "store/media_library.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <set>

namespace vellora::server {

namespace {

// Only parsePortfolio catches this, so the helpers that throw it must be called inside its try
// block. The message starts with the place in the file, such as
// "organizations[0].projects[2].website".
struct ImportError
{
    QString message;
};

// A missing key and a null are the same: empty text, or an error when the key is required. Any
// other type is refused even for an optional key. Values are trimmed before the check for
// emptiness, so a required name of blanks does not pass.
QString text(const Json &object, const char *key, const QString &where, bool required = false)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (required)
            throw ImportError { where + u": \""_qs + QLatin1String(key) + u"\" is required"_qs };
        return {};
    }
    if (!found->is_string())
        throw ImportError { where + u"."_qs + QLatin1String(key) + u" must be a text"_qs };
    const QString value = toQString(found->get<std::string>()).trimmed();
    if (required && value.isEmpty())
        throw ImportError { where + u"."_qs + QLatin1String(key) + u" must not be empty"_qs };
    return value;
}

// A missing key gives an empty list, but one bad entry refuses the whole file. Order and repeated
// entries are kept as written.
QStringList texts(const Json &object, const char *key, const QString &where)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    const QString path = where + u"."_qs + QLatin1String(key);
    if (!found->is_array())
        throw ImportError { path + u" must be a list of texts"_qs };
    QStringList result;
    for (const Json &entry : *found) {
        if (!entry.is_string())
            throw ImportError { path + u" must be a list of texts"_qs };
        const QString value = toQString(entry.get<std::string>()).trimmed();
        if (value.isEmpty())
            throw ImportError { path + u" must not hold empty texts"_qs };
        result.append(value);
    }
    return result;
}

// Runs before any field is read, so that the readers can count on an object. Refusing unknown keys
// turns a misspelling such as "teamsize" into an error, where it would otherwise be an optional
// field that silently stays empty.
void checkKeys(const Json &object, const std::set<std::string> &allowed, const QString &where)
{
    if (!object.is_object())
        throw ImportError { where + u" must be an object"_qs };
    for (const auto &[key, value] : object.items()) {
        if (!allowed.contains(key))
            throw ImportError { where + u": unknown key \""_qs + toQString(key) + u"\""_qs };
    }
}

// Checks the form only: a well-formed name passes whether or not the folder has such a file. Empty
// means no media and passes too.
void checkMedia(const QString &value, const QString &where)
{
    if (!value.isEmpty() && !MediaLibrary::isWebAddress(value) && !MediaLibrary::isMediaName(value))
        throw ImportError { where + u" must be a media file name or an http(s) address"_qs };
}

// Stricter than checkMedia, since these fields are links: "logo.png" is refused here.
void checkWebAddress(const QString &value, const QString &where)
{
    if (!value.isEmpty() && !MediaLibrary::isWebAddress(value))
        throw ImportError { where + u" must be an http(s) address"_qs };
}

// Empty text gives no date, while text that cannot be read as one is an error, so a mistyped date
// is not taken for a missing one. The result counts milliseconds from the start of 1970 in UTC:
// "1970-01-02T00:00:00Z" gives 86400000.
std::optional<qint64> parseDate(const QString &value, const QString &where)
{
    if (value.isEmpty())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!time.isValid()) {
        const QDate date = QDate::fromString(value, Qt::ISODate);
        if (date.isValid())
            time = date.startOfDay(QTimeZone::utc());
    }
    if (!time.isValid())
        throw ImportError { where + u" must be an ISO 8601 date"_qs };
    return time.toMSecsSinceEpoch();
}

// Only the name is required. A new field needs its key in the list below as well as a line that
// reads it, or checkKeys refuses files that use it. The description goes through text() only when
// it is not a string, which leaves that helper the missing, null and wrongly typed cases.
ImportProject readProject(const Json &object, const QString &where)
{
    checkKeys(object,
        { "id", "name", "logo", "description", "domains", "platforms", "technologies", "duration",
            "teamSize", "website", "video", "screenshots", "iosAppStoreLink",
            "androidPlayStoreLink", "clientName", "clientCountry", "status", "createdDate" },
        where);
    ImportProject project;
    project.id = text(object, "id", where);
    static const QRegularExpression idPattern(u"^[A-Za-z0-9_-]{1,64}$"_qs);
    // The id may be left out, so the pattern is applied only to one that is there: 1 to 64
    // characters.
    if (!project.id.isEmpty() && !idPattern.match(project.id).hasMatch())
        throw ImportError { where + u".id may hold only letters, digits, '_' and '-'"_qs };
    project.name = text(object, "name", where, true);
    project.logo = text(object, "logo", where);
    checkMedia(project.logo, where + u".logo"_qs);
    // Descriptions keep their own line breaks and indentation.
    if (const auto found = object.find("description"); found != object.end() && found->is_string())
        project.description = toQString(found->get<std::string>());
    else
        project.description = text(object, "description", where);
    project.domains = texts(object, "domains", where);
    project.platforms = texts(object, "platforms", where);
    project.technologies = texts(object, "technologies", where);
    project.duration = text(object, "duration", where);
    project.teamSize = text(object, "teamSize", where);
    project.website = text(object, "website", where);
    checkWebAddress(project.website, where + u".website"_qs);
    project.video = text(object, "video", where);
    checkMedia(project.video, where + u".video"_qs);
    project.screenshots = texts(object, "screenshots", where);
    // A faulty entry is reported under the list's name, without its index.
    for (const QString &shot : std::as_const(project.screenshots))
        checkMedia(shot, where + u".screenshots"_qs);
    project.iosAppStoreLink = text(object, "iosAppStoreLink", where);
    checkWebAddress(project.iosAppStoreLink, where + u".iosAppStoreLink"_qs);
    project.androidPlayStoreLink = text(object, "androidPlayStoreLink", where);
    checkWebAddress(project.androidPlayStoreLink, where + u".androidPlayStoreLink"_qs);
    project.clientName = text(object, "clientName", where);
    project.clientCountry = text(object, "clientCountry", where);
    project.status = text(object, "status", where);
    project.createdMs = parseDate(text(object, "createdDate", where), where + u".createdDate"_qs);
    // Hashes the parsed object written out again, so spacing between the file's tokens does not
    // change the fingerprint, but a changed value does, even one that differs only in blanks that
    // trimming removes. Media files count by their names here, not by their contents.
    project.fingerprint = QString::fromLatin1(QCryptographicHash::hash(
        QByteArray::fromStdString(object.dump()), QCryptographicHash::Sha256)
                                                  .toHex());
    return project;
}

// An organization without projects, or with null for them, is valid and has an empty list; any
// other type than a list is refused.
ImportOrganization readOrganization(const Json &object, const QString &where)
{
    checkKeys(object, { "name", "code", "logo", "projects" }, where);
    ImportOrganization organization;
    organization.name = text(object, "name", where, true);
    organization.code = text(object, "code", where);
    organization.logo = text(object, "logo", where);
    checkMedia(organization.logo, where + u".logo"_qs);
    const auto projects = object.find("projects");
    if (projects == object.end() || projects->is_null())
        return organization;
    if (!projects->is_array())
        throw ImportError { where + u".projects must be a list"_qs };
    // Two sets, because ids and names are separate ways to tell projects apart: a project with the
    // id "shop" and one without an id but named "shop" do not clash. Both sets start empty for
    // each organization, so the same id may occur in two of them.
    QSet<QString> unnamedIds;
    QSet<QString> ids;
    for (std::size_t i = 0; i < projects->size(); ++i) {
        // Indexes count from 0, so "projects[2]" in a message is the third project.
        const QString path = where + u".projects["_qs + QString::number(i) + u"]"_qs;
        ImportProject project = readProject(projects->at(i), path);
        // Projects without an id are matched by name on the next import, so a name must
        // say which one it is.
        if (project.id.isEmpty() && unnamedIds.contains(project.name))
            throw ImportError { path + u": another project without an id is named \""_qs
                + project.name + u"\""_qs };
        // Projects that have ids are compared by id alone, so two of them may share a name.
        if (!project.id.isEmpty() && ids.contains(project.id))
            throw ImportError { path + u": the id \""_qs + project.id + u"\" is used twice"_qs };
        (project.id.isEmpty() ? unnamedIds : ids)
            .insert(project.id.isEmpty() ? project.name : project.id);
        organization.projects.append(project);
    }
    return organization;
}

} // namespace

std::expected<QList<ImportOrganization>, QString> parsePortfolio(const QByteArray &json)
{
    // A file from the operator may be as large as a portfolio is, but not nested without
    // end, and a NUL does not end it early.
    if (const auto shape = jsonShapeError(json, JsonBudget { .maxDepth = 64, .maxValues = 0 }))
        return std::unexpected(u"not valid JSON: "_qs + *shape);
    // The last argument turns parse exceptions off and gives a discarded value instead. This call
    // stands outside the try block, and the handler there takes only ImportError.
    const Json root = Json::parse(json.begin(), json.end(), nullptr, false);
    if (root.is_discarded())
        return std::unexpected(u"not valid JSON"_qs);
    try {
        checkKeys(root, { "organizations" }, u"the file"_qs);
        // The list must be present, unlike an organization's projects, but it may be empty: the
        // result is then an empty portfolio, not an error.
        const auto list = root.find("organizations");
        if (list == root.end() || !list->is_array())
            throw ImportError { u"\"organizations\" must be a list"_qs };
        QList<ImportOrganization> organizations;
        // Organization names must differ within the file. They are compared after trimming and
        // with case, so "Acme" and "Acme " clash but "Acme" and "ACME" do not.
        QSet<QString> names;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const QString path = u"organizations["_qs + QString::number(i) + u"]"_qs;
            ImportOrganization organization = readOrganization(list->at(i), path);
            if (names.contains(organization.name))
                throw ImportError { path + u": the name \""_qs + organization.name
                    + u"\" is used twice"_qs };
            names.insert(organization.name);
            organizations.append(organization);
        }
        return organizations;
    } catch (const ImportError &error) {
        // The organizations read before the fault are dropped with the block, so no part of a
        // faulty file reaches the caller.
        return std::unexpected(error.message);
    }
}

} // namespace vellora::server
