/*
 * Turns request bodies into finished answers for sign-in and synchronisation, for creating links
 * and for the public page. A JSON request is parsed first, then its access code is looked up in
 * the store, and only then does the endpoint do its own work. Each of these steps hands back
 * either its value or the complete refusal, which the endpoint returns as it is, or rewords for a
 * sign-in. Listings are kept as serialised text and matched by organisation, change stamp and
 * folder stamp, so that a repeated synchronisation needs no new project JSON.
 */
#include "api_handlers.h"

#include "core/json.h"
#include "public_page.h"
#include "server_logging.h"

#include <QDateTime>
#include <cmath>

namespace vellora::server {

namespace {

// Counted in UTF-16 units; listing() cuts a longer device identifier to this length instead of
// refusing the request.
constexpr qsizetype maxDeviceIdLength = 256;

ApiResponse json(int status, const Json &value)
{
    // Invalid UTF-8 in a stored text is replaced by U+FFFD; the library's default handler would
    // throw here and the whole answer would be lost. The indent of -1 keeps the output on one
    // line.
    return { status, "application/json",
        QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace)) };
}

ApiResponse message(int status, const QString &text)
{
    return json(status, Json { { "message", toStdString(text) } });
}

// The 401 also serves as a signal within this code: listing() looks for this status to tell a
// refused code from a malformed request or a store fault.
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

// The detail goes to the log only; the client gets a general text.
ApiResponse serverFault(const ServerError &error)
{
    qCWarning(lcServer).noquote() << error.message;
    return message(500, u"Something went wrong on the server"_qs);
}

// Always UTC with milliseconds: 0 gives "1970-01-01T00:00:00.000Z".
std::string isoTime(qint64 ms)
{
    return toStdString(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs));
}

std::string text(const QString &value)
{
    return toStdString(value);
}

// The request body as an object, or the answer that refuses it.
std::expected<Json, ApiResponse> requestObject(const QByteArray &body)
{
    // The last argument turns exceptions off, so malformed or empty input comes back as a
    // discarded value. A valid array or a bare number is refused by the object check as well.
    Json request = Json::parse(body.begin(), body.end(), nullptr, false);
    if (request.is_discarded() || !request.is_object())
        return std::unexpected(message(400, u"The request body must be a JSON object"_qs));
    return request;
}

// A missing key, a null and a value of another type all give the same empty result, so the caller
// cannot tell them apart.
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
    // This is true for unsigned numbers too; one beyond the signed 64-bit range turns negative in
    // the conversion and is dropped by the check for negative values.
    if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        return value >= 0 ? std::optional<qint64>(value) : std::nullopt;
    }
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // The bound lies just below 2^53, so each accepted double is an exact whole number and the
        // cast cannot overflow. 1.7e12 passes, 1.5 does not.
        if (std::isfinite(value) && value >= 0 && value < 9.0e15 && std::trunc(value) == value)
            return qint64(value);
        return std::nullopt;
    }
    if (found->is_string()) {
        bool ok = false;
        // " 1700000000000 " is accepted after trimming, while "null" and an empty text leave ok
        // false and so ask for the full list.
        const qint64 value = toQString(found->get<std::string>()).trimmed().toLongLong(&ok);
        return ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
    }
    return std::nullopt;
}

// The result is used twice: inside each project as "organizationId", and in the answer as
// "organizationDetails", where listing() reopens it to add the time.
Json organizationJson(
    const Organization &organization, const MediaLibrary &media, const MediaNames &names)
{
    return Json { { "_id", text(organization.id) }, { "name", text(organization.name) },
        { "logo", text(media.resolve(organization.logo, names)) } };
}

// Fields for which no value is read from the term are sent as constants. Both dates come from the
// creation time, and the organisation stands as both user and creator.
Json termJson(const Term &term, const Organization &organization)
{
    return Json {
        { "_id", text(term.id) },
        { "title", text(term.title) },
        { "remark", "" },
        { "userId", text(organization.id) },
        { "recordType", text(term.kind) },
        { "createdBy", text(organization.id) },
        { "categoryId", "" },
        { "status", "active" },
        { "createdDate", isoTime(term.createdMs) },
        { "updatedDate", isoTime(term.createdMs) },
        { "deleted", false },
        { "deletedAt", nullptr },
        { "__v", 0 },
    };
}

Json termsJson(const QList<Term> &terms, const Organization &organization)
{
    // Starts as an explicit array so that a project without terms sends [] and not null.
    Json list = Json::array();
    for (const Term &term : terms)
        list.push_back(termJson(term, organization));
    return list;
}

// The organisation record is passed in ready-made, so its logo is resolved once per listing and
// not once per project.
Json projectJson(const Project &project, const Organization &organization,
    const Json &organizationRecord, const MediaLibrary &media, const MediaNames &names)
{
    Json screenshots = Json::array();
    for (const QString &shot : project.screenshots) {
        // A screenshot that resolves to nothing is left out, so the list can be shorter than the
        // stored one. The logo and the video keep their field even when the address is empty.
        const QString address = media.resolve(shot, names);
        if (!address.isEmpty())
            screenshots.push_back(text(address));
    }
    return Json {
        { "_id", text(project.id) },
        { "organizationId", organizationRecord },
        { "orgCode", text(organization.code) },
        { "name", text(project.name) },
        { "logo", text(media.resolve(project.logo, names)) },
        { "description", text(project.description) },
        { "domainId", termsJson(project.domains, organization) },
        { "platformId", termsJson(project.platforms, organization) },
        { "technologyId", termsJson(project.technologies, organization) },
        { "duration", text(project.duration) },
        { "teamSize", text(project.teamSize) },
        { "website", text(project.website) },
        { "videoLink", text(media.resolve(project.video, names)) },
        { "screenShots", screenshots },
        { "iosAppStoreLink", text(project.iosAppStoreLink) },
        { "androidPlayStoreLink", text(project.androidPlayStoreLink) },
        { "clientName", text(project.clientName) },
        { "clientCountry", text(project.clientCountry) },
        { "status", text(project.status) },
        { "createdDate", isoTime(project.createdMs) },
        { "updatedDate", isoTime(project.updatedMs) },
        { "deleted", false },
        { "deletedAt", nullptr },
        { "__v", project.version },
    };
}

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
    // A missing or null code and one that is not a text are the client's mistake and give 400,
    // before the store is asked.
    const auto code = request.find("accessCode");
    if (code == request.end() || code->is_null())
        return std::unexpected(message(400, u"The request has no access code"_qs));
    if (!code->is_string())
        return std::unexpected(message(400, u"The access code must be a text"_qs));
    auto found = store.findAccessCode(toQString(code->get<std::string>()));
    // Two levels are checked in turn: the outer one tells whether the store could answer at all
    // (500), the inner one whether the code exists (401). Swapping the meanings would sign users
    // out whenever the database fails.
    if (!found)
        return std::unexpected(serverFault(found.error()));
    if (!*found)
        return std::unexpected(invalidCode());
    return **found;
}

} // namespace

// Serves both sign-in and synchronisation, told apart by whether an e-mail text is present; a null
// e-mail counts as a synchronisation. The code is checked first, then the address, then the use is
// recorded, and only then is the listing read or taken from the kept entries.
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
        // Only the 401 is reworded for a sign-in; 400 and 500 go out unchanged.
        if (signIn && code.error().status == 401)
            return signInRefused(u"Invalid access code"_qs);
        return code.error();
    }

    // A code without a stored address accepts any e-mail. The stored address is compared as it
    // stands, so it must already be trimmed and case-folded to match.
    if (!code->email.isEmpty() && signIn) {
        const QString sent = toQString(email->get<std::string>()).trimmed().toCaseFolded();
        if (sent != code->email)
            return signInRefused(u"This access code belongs to another e-mail address"_qs);
    }

    const QString device = optionalText(*request, "deviceId").value_or(QString());
    // A failure to record the use is only logged, so the user still gets the listing.
    if (auto recorded = m_store.recordUse(code->id, device.left(maxDeviceIdLength)); !recorded)
        qCWarning(lcServer).noquote() << recorded.error().message;

    const auto since = syncTime(*request);
    // Read before any media address is resolved: if the folder changes while the listing is built,
    // the entry stays under the old stamp and a request with the new one does not match it.
    const qint64 folderStamp = m_media.folderStamp();
    const QString &orgId = code->orgId;
    const auto cached = [&](qint64 stamp) {
        return std::find_if(m_cache.begin(), m_cache.end(), [&](const CachedListing &entry) {
            return entry.orgId == orgId && entry.changeStamp == stamp
                && entry.folderStamp == folderStamp;
        });
    };
    // The callback tells the store whether the projects are needed: it returns true when no kept
    // entry matches the organisation's current change stamp.
    auto listing = m_store.listing(
        orgId, since, [&](qint64 stamp) { return cached(stamp) == m_cache.end(); });
    if (!listing)
        return serverFault(listing.error());

    // Looked up again with the stamp that came back. Changing the list below invalidates this
    // iterator, which is why it is set anew after the insertion.
    auto entry = cached(listing->changeStamp);
    if (listing->projects) {
        const Json organization
            = organizationJson(listing->organization, m_media, listing->mediaNames);
        Json projects = Json::array();
        for (const Project &project : std::as_const(*listing->projects)) {
            projects.push_back(projectJson(
                project, listing->organization, organization, m_media, listing->mediaNames));
        }
        // The new entry goes to the front, and the removal below starts one place behind it, so it
        // clears out only older entries of the same organisation.
        m_cache.prepend(CachedListing { orgId, listing->changeStamp, folderStamp,
            QByteArray::fromStdString(
                organization.dump(-1, ' ', false, Json::error_handler_t::replace)),
            QByteArray::fromStdString(
                projects.dump(-1, ' ', false, Json::error_handler_t::replace)) });
        // Older entries for this organisation can never be asked for again.
        m_cache.erase(std::remove_if(m_cache.begin() + 1, m_cache.end(),
                          [&](const CachedListing &old) { return old.orgId == orgId; }),
            m_cache.end());
        // The list is ordered by last use, so cutting the end drops the organisation that has
        // waited longest.
        if (m_cache.size() > cachedOrganizations)
            m_cache.resize(cachedOrganizations);
        entry = m_cache.begin();
    } else if (entry == m_cache.end()) {
        return serverFault(
            ServerError { ServerErrorKind::Database, u"the listing was neither read nor kept"_qs });
    } else if (entry != m_cache.begin()) {
        // Moves the used entry to the front and shifts those before it by one: A, B, C with C in
        // use becomes C, A, B.
        std::rotate(m_cache.begin(), entry, entry + 1);
        entry = m_cache.begin();
    }

    // Written by hand around the kept parts, in the order the client reads them.
    const bool unchanged = since && !listing->changed;
    // A copy, since the kept text must stay without a time for later requests.
    QByteArray organization = entry->organization;
    organization.chop(1); // the closing brace
    // The comma is valid because the object always has its three fields. An ending of "logo":"x"}
    // becomes "logo":"x","lastSyncTime":1700000000000}.
    organization += ",\"lastSyncTime\":" + QByteArray::number(listing->serverTimeMs) + '}';
    QByteArray answer;
    // The fixed texts come to about 100 bytes, so the extra 128 let the answer be put together
    // without growing again.
    answer.reserve((unchanged ? 0 : entry->projects.size()) + organization.size() + 128);
    answer += unchanged ? R"({"message":"No changes since the last sync")"
                        : R"({"message":"Projects fetched successfully")";
    answer += R"(,"success":true,"data":{"projects":)";
    // An unchanged portfolio sends an empty list together with its own message, yet still the
    // organisation and a fresh time. A request without a usable time gets the full list even if
    // nothing has changed.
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
    // One entry that is not a text refuses the whole request, so no link is made for only part of
    // the list. Order and duplicates are passed on as sent.
    for (const Json &id : *ids) {
        if (!id.is_string())
            return badIds();
        projectIds.append(toQString(id.get<std::string>()));
    }

    // The days are widened before multiplying: 30 days are 2,592,000,000 ms, more than a 32-bit
    // int can hold. Without a configured lifetime the link gets no end.
    const auto expires = m_linkDays ? std::optional<qint64>(
                             QDateTime::currentMSecsSinceEpoch() + qint64(*m_linkDays) * 86400000)
                                    : std::nullopt;
    auto token = m_store.createLink(*code, projectIds, expires);
    if (!token) {
        // For this kind the store's own message reaches the client word for word, so it must be
        // fit to show; other errors are logged and answered with the general text.
        if (token.error().kind == ServerErrorKind::BadRequest)
            return message(400, token.error().message);
        return serverFault(token.error());
    }
    return json(200,
        Json { { "message", "Link created successfully" }, { "success", true },
            { "data", text(linkAddress(*token)) } });
}

// Answers in HTML for each outcome, failures included, and needs no access code: the token alone
// selects the portfolio.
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
        // Expired and withdrawn links share status 410; the flag tells the page which of the two
        // it is.
        return { 410, "text/html; charset=utf-8",
            renderGonePage(portfolio.error().kind == ServerErrorKind::Expired) };
    default:
        // Other store errors are logged, and the visitor sees the same page as for an unknown
        // link, but with status 500.
        qCWarning(lcServer).noquote() << portfolio.error().message;
        return { 500, "text/html; charset=utf-8", renderMissingPage() };
    }
}

} // namespace vellora::server
