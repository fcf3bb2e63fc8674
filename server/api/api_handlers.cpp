#include "api/api_handlers.h"

#include "common/server_logging.h"
#include "core/json.h"
#include "page/public_page.h"

#include <QDateTime>
#include <QHash>
#include <cmath>

namespace vellora::server {

namespace {

constexpr qsizetype maxDeviceIdLength = 256;

ApiResponse json(int status, const Json &value)
{
    return { status, "application/json",
        QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace)) };
}

ApiResponse message(int status, const QString &text)
{
    return json(status, Json { { "message", toStdString(text) } });
}

ApiResponse invalidCode()
{
    return message(401, u"Invalid access code"_qs);
}

// A sign-in that the server turns down: the client keeps the typed texts and shows the
// message, while a 401 would sign out a user who is not signed in yet.
ApiResponse signInRefused(const QString &text)
{
    return json(200, Json { { "message", toStdString(text) }, { "success", false } });
}

ApiResponse serverFault(const ServerError &error)
{
    qCWarning(lcServer).noquote() << error.message;
    // Passing: the client keeps what it has and asks again later.
    if (error.kind == ServerErrorKind::Unavailable || error.kind == ServerErrorKind::Conflict)
        return message(503, u"The service is unavailable; try again shortly"_qs);
    return message(500, u"Something went wrong on the server"_qs);
}

std::string text(const QString &value)
{
    return toStdString(value);
}

// The request body as an object, or the answer that refuses it.
std::expected<Json, ApiResponse> requestObject(const QByteArray &body)
{
    Json request = Json::parse(body.begin(), body.end(), nullptr, false);
    if (request.is_discarded() || !request.is_object())
        return std::unexpected(message(400, u"The request body must be a JSON object"_qs));
    return request;
}

std::optional<QString> optionalText(const Json &request, const char *key)
{
    const auto found = request.find(key);
    if (found == request.end() || !found->is_string())
        return std::nullopt;
    return toQString(found->get<std::string>());
}

// "lastSyncTime" as the client keeps it: decimal text, or a number. Anything else (the
// client stores "null" when it never got one) asks for the full list.
std::optional<qint64> syncTime(const Json &request)
{
    const auto found = request.find("lastSyncTime");
    if (found == request.end())
        return std::nullopt;
    if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        return value >= 0 ? std::optional<qint64>(value) : std::nullopt;
    }
    if (found->is_number_float()) {
        const double value = found->get<double>();
        if (std::isfinite(value) && value >= 0 && value < 9.0e15 && std::trunc(value) == value)
            return qint64(value);
        return std::nullopt;
    }
    if (found->is_string()) {
        bool ok = false;
        const qint64 value = toQString(found->get<std::string>()).trimmed().toLongLong(&ok);
        return ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
    }
    return std::nullopt;
}

Json organizationJson(
    const Organization &organization, const MediaLibrary &media, const MediaNames &names)
{
    return Json { { "_id", text(organization.id) }, { "name", text(organization.name) },
        { "logo", text(media.resolve(organization.logo, names)) } };
}

// Writes the projects' JSON list straight into bytes, in the client's key order. A tree of
// JSON values per project costs several times as much for a large portfolio, and each
// term is written once and copied into every project that has it.
class ListingWriter final
{
public:
    ListingWriter(const Organization &organization, const QByteArray &organizationRecord,
        const MediaLibrary &media, const MediaNames &names)
        : m_organizationRecord(organizationRecord)
        , m_media(media)
        , m_names(names)
        , m_orgId(jsonString(organization.id))
        , m_orgCode(jsonString(organization.code))
    {
    }

    QByteArray projects(const QList<Project> &projects)
    {
        QByteArray out;
        out.reserve(projects.size() * 3000);
        out += '[';
        for (qsizetype i = 0; i < projects.size(); ++i) {
            if (i > 0)
                out += ',';
            project(out, projects.at(i));
        }
        out += ']';
        return out;
    }

    static QByteArray jsonString(const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        const auto plain = [](char c) { return c != '"' && c != '\\' && uchar(c) >= 0x20; };
        if (std::all_of(utf8.begin(), utf8.end(), plain))
            return '"' + utf8 + '"';
        QByteArray out;
        out.reserve(utf8.size() + 16);
        out += '"';
        for (const char c : utf8) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (uchar(c) < 0x20)
                    out += "\\u00" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
                else
                    out += c;
            }
        }
        out += '"';
        return out;
    }

private:
    static QByteArray time(qint64 ms)
    {
        return '"'
            + QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1()
            + '"';
    }

    const QByteArray &term(const Term &term)
    {
        auto found = m_terms.find(term.id);
        if (found != m_terms.end())
            return *found;
        const QByteArray created = time(term.createdMs);
        QByteArray out = "{\"_id\":" + jsonString(term.id) + ",\"title\":" + jsonString(term.title)
            + ",\"remark\":\"\",\"userId\":" + m_orgId + ",\"recordType\":" + jsonString(term.kind)
            + ",\"createdBy\":" + m_orgId + ",\"categoryId\":\"\",\"status\":\"active\","
            + "\"createdDate\":" + created + ",\"updatedDate\":" + created
            + ",\"deleted\":false,\"deletedAt\":null,\"__v\":0}";
        return *m_terms.insert(term.id, out);
    }

    void terms(QByteArray &out, const QList<Term> &list)
    {
        out += '[';
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i > 0)
                out += ',';
            out += term(list.at(i));
        }
        out += ']';
    }

    QByteArray resolved(const QString &reference) const
    {
        return jsonString(m_media.resolve(reference, m_names));
    }

    void project(QByteArray &out, const Project &project)
    {
        out += "{\"_id\":" + jsonString(project.id) + ",\"organizationId\":" + m_organizationRecord
            + ",\"orgCode\":" + m_orgCode + ",\"name\":" + jsonString(project.name)
            + ",\"logo\":" + resolved(project.logo)
            + ",\"description\":" + jsonString(project.description) + ",\"domainId\":";
        terms(out, project.domains);
        out += ",\"platformId\":";
        terms(out, project.platforms);
        out += ",\"technologyId\":";
        terms(out, project.technologies);
        out += ",\"duration\":" + jsonString(project.duration) + ",\"teamSize\":"
            + jsonString(project.teamSize) + ",\"website\":" + jsonString(project.website)
            + ",\"videoLink\":" + resolved(project.video) + ",\"screenShots\":[";
        bool first = true;
        for (const QString &shot : project.screenshots) {
            const QString address = m_media.resolve(shot, m_names);
            if (address.isEmpty())
                continue;
            if (!first)
                out += ',';
            first = false;
            out += jsonString(address);
        }
        out += "],\"iosAppStoreLink\":" + jsonString(project.iosAppStoreLink)
            + ",\"androidPlayStoreLink\":" + jsonString(project.androidPlayStoreLink)
            + ",\"clientName\":" + jsonString(project.clientName) + ",\"clientCountry\":"
            + jsonString(project.clientCountry) + ",\"status\":" + jsonString(project.status)
            + ",\"createdDate\":" + time(project.createdMs) + ",\"updatedDate\":"
            + time(project.updatedMs) + ",\"deleted\":false,\"deletedAt\":null,\"__v\":"
            + QByteArray::number(project.version) + '}';
    }

    const QByteArray &m_organizationRecord;
    const MediaLibrary &m_media;
    const MediaNames &m_names;
    const QByteArray m_orgId;
    const QByteArray m_orgCode;
    QHash<QString, QByteArray> m_terms;
};

} // namespace

PortfolioApi::PortfolioApi(PortfolioStore &store, const MediaLibrary &media)
    : m_store(store)
    , m_media(media)
{
}

QString PortfolioApi::linkAddress(const QString &token) const
{
    return m_media.publicBase() + u"/portfolio/"_qs + token;
}

namespace {

// The access code of a request, checked; or the answer that refuses the request.
std::expected<AccessCode, ApiResponse> authenticate(PortfolioStore &store, const Json &request)
{
    const auto code = request.find("accessCode");
    if (code == request.end() || code->is_null())
        return std::unexpected(message(400, u"The request has no access code"_qs));
    if (!code->is_string())
        return std::unexpected(message(400, u"The access code must be a text"_qs));
    auto found = store.findAccessCode(toQString(code->get<std::string>()));
    if (!found)
        return std::unexpected(serverFault(found.error()));
    if (!*found)
        return std::unexpected(invalidCode());
    return **found;
}

} // namespace

ApiResponse PortfolioApi::listing(const QByteArray &body)
{
    const auto request = requestObject(body);
    if (!request)
        return request.error();
    const auto email = request->find("email");
    if (email != request->end() && !email->is_null() && !email->is_string())
        return message(400, u"The e-mail address must be a text"_qs);
    // Only the sign-in sends an e-mail address; a synchronisation with a code that is no
    // longer valid is refused with 401, which signs the user out.
    const bool signIn = email != request->end() && email->is_string();
    const auto code = authenticate(m_store, *request);
    if (!code) {
        if (signIn && code.error().status == 401)
            return signInRefused(u"Invalid access code"_qs);
        return code.error();
    }

    if (!code->email.isEmpty() && signIn) {
        const QString sent = toQString(email->get<std::string>()).trimmed().toCaseFolded();
        if (sent != code->email)
            return signInRefused(u"This access code belongs to another e-mail address"_qs);
    }

    const QString device = optionalText(*request, "deviceId").value_or(QString());
    if (auto recorded = m_store.recordUse(code->id, device.left(maxDeviceIdLength)); !recorded)
        qCWarning(lcServer).noquote() << recorded.error().message;

    const auto since = syncTime(*request);
    const qint64 folderStamp = m_media.folderStamp();
    const QString &orgId = code->orgId;
    const auto cached = [&](qint64 stamp) {
        return std::find_if(m_cache.begin(), m_cache.end(), [&](const CachedListing &entry) {
            return entry.orgId == orgId && entry.changeStamp == stamp
                && entry.folderStamp == folderStamp;
        });
    };
    auto listing = m_store.listing(
        orgId, since, [&](qint64 stamp) { return cached(stamp) == m_cache.end(); });
    if (!listing)
        return serverFault(listing.error());

    auto entry = cached(listing->changeStamp);
    if (listing->projects) {
        const QByteArray organization = QByteArray::fromStdString(
            organizationJson(listing->organization, m_media, listing->mediaNames)
                .dump(-1, ' ', false, Json::error_handler_t::replace));
        ListingWriter writer(listing->organization, organization, m_media, listing->mediaNames);
        m_cache.prepend(CachedListing { orgId, listing->changeStamp, folderStamp, organization,
            writer.projects(*listing->projects) });
        // Older entries for this organisation can never be asked for again.
        m_cache.erase(std::remove_if(m_cache.begin() + 1, m_cache.end(),
                          [&](const CachedListing &old) { return old.orgId == orgId; }),
            m_cache.end());
        if (m_cache.size() > cachedOrganizations)
            m_cache.resize(cachedOrganizations);
        entry = m_cache.begin();
    } else if (entry == m_cache.end()) {
        return serverFault(
            ServerError { ServerErrorKind::Database, u"the listing was neither read nor kept"_qs });
    } else if (entry != m_cache.begin()) {
        std::rotate(m_cache.begin(), entry, entry + 1);
        entry = m_cache.begin();
    }

    // Written by hand around the kept parts, in the order the client reads them.
    const bool unchanged = since && !listing->changed;
    QByteArray organization = entry->organization;
    organization.chop(1); // the closing brace
    organization += ",\"lastSyncTime\":" + QByteArray::number(listing->serverTimeMs) + '}';
    QByteArray answer;
    answer.reserve((unchanged ? 0 : entry->projects.size()) + organization.size() + 128);
    answer += unchanged ? R"({"message":"No changes since the last sync")"
                        : R"({"message":"Projects fetched successfully")";
    answer += R"(,"success":true,"data":{"projects":)";
    answer += unchanged ? QByteArray("[]") : entry->projects;
    answer += R"(,"organizationDetails":)" + organization + "}}";
    return { 200, "application/json", answer };
}

ApiResponse PortfolioApi::addProjectIds(const QByteArray &body)
{
    const auto request = requestObject(body);
    if (!request)
        return request.error();
    const auto code = authenticate(m_store, *request);
    if (!code)
        return code.error();

    const auto ids = request->find("projectIds");
    const auto badIds
        = [] { return message(400, u"\"projectIds\" must be a list of project identifiers"_qs); };
    if (ids == request->end() || !ids->is_array())
        return badIds();
    QStringList projectIds;
    for (const Json &id : *ids) {
        if (!id.is_string())
            return badIds();
        projectIds.append(toQString(id.get<std::string>()));
    }

    const auto expires = m_linkDays ? std::optional<qint64>(
                             QDateTime::currentMSecsSinceEpoch() + qint64(*m_linkDays) * 86400000)
                                    : std::nullopt;
    auto token = m_store.createLink(*code, projectIds, expires);
    if (!token) {
        if (token.error().kind == ServerErrorKind::BadRequest)
            return message(400, token.error().message);
        return serverFault(token.error());
    }
    return json(200,
        Json { { "message", "Link created successfully" }, { "success", true },
            { "data", text(linkAddress(*token)) } });
}

ApiResponse PortfolioApi::publicPage(const QString &token)
{
    auto portfolio = m_store.sharedPortfolio(token);
    if (portfolio)
        return { 200, "text/html; charset=utf-8", renderPortfolioPage(*portfolio, m_media) };
    switch (portfolio.error().kind) {
    case ServerErrorKind::NotFound:
        return { 404, "text/html; charset=utf-8", renderMissingPage() };
    case ServerErrorKind::Expired:
    case ServerErrorKind::Withdrawn:
        return { 410, "text/html; charset=utf-8",
            renderGonePage(portfolio.error().kind == ServerErrorKind::Expired) };
    default:
        qCWarning(lcServer).noquote() << portfolio.error().message;
        return { portfolio.error().kind == ServerErrorKind::Unavailable ? 503 : 500,
            "text/html; charset=utf-8", renderMissingPage() };
    }
}

} // namespace vellora::server
