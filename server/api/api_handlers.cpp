#include "api/api_handlers.h"

#include "base/json.h"
#include "common/json_shape.h"
#include "common/server_logging.h"
#include "page/public_page.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QUrl>
#include <cmath>
#include <nlohmann/json.hpp>

namespace vellora::server {

namespace {

constexpr qsizetype maxDeviceIdLength = 256;
// What a client is told to wait when the database is busy or away for a moment.
constexpr int unavailableRetrySeconds = 2;

// Request bodies are only looked up by key, never written back, so they are read into
// sorted objects: an order-keeping object inserts each key by a linear search, and a body
// of many short keys then takes quadratic time.
using RequestJson = nlohmann::json;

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
    if (error.kind == ServerErrorKind::Unavailable || error.kind == ServerErrorKind::Conflict) {
        ApiResponse answer = message(503, u"The service is unavailable; try again shortly"_qs);
        answer.retryAfterSeconds = unavailableRetrySeconds;
        return answer;
    }
    return message(500, u"Something went wrong on the server"_qs);
}

std::string text(const QString &value)
{
    return toStdString(value);
}

// The request body as an object, or the answer that refuses it.
std::expected<RequestJson, ApiResponse> requestObject(const QByteArray &body)
{
    // Looked at before parsing, and so before anyone's access code is: the parsed form of
    // a small body of nested or tiny values can take many times its size.
    if (jsonShapeError(body, JsonBudget {}))
        return std::unexpected(message(400, u"The request body must be a JSON object"_qs));
    RequestJson request = RequestJson::parse(body.begin(), body.end(), nullptr, false);
    if (request.is_discarded() || !request.is_object())
        return std::unexpected(message(400, u"The request body must be a JSON object"_qs));
    return request;
}

std::optional<QString> optionalText(const RequestJson &request, const char *key)
{
    const auto found = request.find(key);
    if (found == request.end() || !found->is_string())
        return std::nullopt;
    return toQString(found->get<std::string>());
}

// "lastSyncTime" as the client keeps it: decimal text, or a number. Anything else (the
// client stores "null" when it never got one) asks for the full list.
std::optional<qint64> syncTime(const RequestJson &request)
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

// Appends `text` as a JSON string. UTF-8 goes out as it is; a byte that does not belong
// to a well-formed sequence becomes U+FFFD, so the answer stays valid JSON whatever a
// column holds.
void appendJsonString(QByteArray &out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const size_t size = text.size();
    size_t plainFrom = 0;
    const auto flush = [&](size_t to) {
        if (to > plainFrom)
            out.append(text.data() + plainFrom, qsizetype(to - plainFrom));
    };
    for (size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            // The length of a well-formed sequence starting here, or 0.
            size_t length = 0;
            if (c >= 0xc2 && c <= 0xdf)
                length = 2;
            else if (c >= 0xe0 && c <= 0xef)
                length = 3;
            else if (c >= 0xf0 && c <= 0xf4)
                length = 4;
            // How much of it is there: one U+FFFD stands for the longest start of a
            // sequence that breaks off, or for one byte that starts none.
            size_t valid = 1;
            if (length > 0 && i + 1 < size) {
                const unsigned char second = bytes[i + 1];
                const unsigned char low = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
                const unsigned char high = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
                if (second >= low && second <= high) {
                    valid = 2;
                    while (valid < length && i + valid < size && (bytes[i + valid] & 0xc0) == 0x80)
                        ++valid;
                }
            }
            if (length > 0 && valid == length) {
                i += length;
                continue;
            }
            flush(i);
            out += "\xef\xbf\xbd";
            i += valid;
            plainFrom = i;
            continue;
        }
        flush(i);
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
        default: {
            const char escaped[] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf] };
            out.append(escaped, 6);
        }
        }
        plainFrom = ++i;
    }
    flush(size);
    out += '"';
}

void appendJsonString(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    appendJsonString(out, std::string_view(utf8.constData(), size_t(utf8.size())));
}

// A time in milliseconds as ISO 8601 text in UTC with milliseconds, quoted, the way
// QDateTime writes it: formatting through QDateTime was a seventh of a large listing's time.
void appendTime(QByteArray &out, qint64 ms)
{
    // Days from the civil date 1970-01-01 (Howard Hinnant's algorithm), years 0 to 9999.
    constexpr qint64 dayMs = 86400000;
    constexpr qint64 earliest = -62167219200000; // 0000-01-01T00:00:00Z
    constexpr qint64 latest = 253402300799999; // 9999-12-31T23:59:59.999Z
    if (ms < earliest || ms > latest) {
        out += '"'
            + QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1()
            + '"';
        return;
    }
    qint64 days = ms >= 0 ? ms / dayMs : (ms - dayMs + 1) / dayMs;
    const qint64 inDay = ms - days * dayMs;
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra
        = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    const int year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    const int hour = int(inDay / 3600000);
    const int minute = int(inDay / 60000 % 60);
    const int second = int(inDay / 1000 % 60);
    const int milli = int(inDay % 1000);
    char text[] = "\"0000-00-00T00:00:00.000Z\"";
    const auto put = [&](int at, int value, int digits) {
        for (int k = digits - 1; k >= 0; --k, value /= 10)
            text[at + k] = char('0' + value % 10);
    };
    put(1, year, 4);
    put(6, month, 2);
    put(9, day, 2);
    put(12, hour, 2);
    put(15, minute, 2);
    put(18, second, 2);
    put(21, milli, 3);
    out.append(text, sizeof(text) - 1);
}

// Writes the listing's answer straight from the projects' rows, in the client's key
// order, with no record or JSON value in between: for a large portfolio those cost more
// time, and several times the memory, of the text itself. Each term is written once and
// copied into every project that has it.
class ListingWriter final : public ListingRows
{
public:
    explicit ListingWriter(const MediaLibrary &media)
        : m_media(media)
    {
    }

    void begin(const Organization &organization, const QList<Term> &terms, const MediaNames &names,
        qsizetype projectCount) override
    {
        // About what a project takes with a few terms and addresses: growing the text
        // instead copies it again and again while it is smaller than the allocator's
        // threshold for mapping memory of its own (up to 32 MB).
        m_answer.reserve(projectCount * 3072 + 4096);
        m_organizationRecord
            = QByteArray::fromStdString(organizationJson(organization, m_media, names)
                                            .dump(-1, ' ', false, Json::error_handler_t::replace));
        appendJsonString(m_orgId, organization.id);
        appendJsonString(m_orgCode, organization.code);
        m_answer
            += R"({"message":"Projects fetched successfully","success":true,"data":{"projects":[)";
        m_names = &names;
        m_files = m_media.filesInDatabase() ? QSet<QString>() : m_media.fileNames();
        m_terms.clear();
        m_terms.reserve(terms.size());
        for (const Term &term : terms) {
            QByteArray out = R"({"_id":)";
            appendJsonString(out, term.id);
            out += R"(,"title":)";
            appendJsonString(out, term.title);
            out += R"(,"remark":"","userId":)" + m_orgId + R"(,"recordType":)";
            appendJsonString(out, term.kind);
            out += R"(,"createdBy":)" + m_orgId
                + R"(,"categoryId":"","status":"active","createdDate":)";
            appendTime(out, term.createdMs);
            out += R"(,"updatedDate":)";
            appendTime(out, term.createdMs);
            out += R"(,"deleted":false,"deletedAt":null,"__v":0})";
            m_terms.append(out);
        }
    }

    void project(const ProjectRow &row) override
    {
        QByteArray &out = m_answer;
        if (m_count++ > 0)
            out += ',';
        out += R"({"_id":)";
        appendJsonString(out, row.id);
        out += R"(,"organizationId":)" + m_organizationRecord + R"(,"orgCode":)" + m_orgCode
            + R"(,"name":)";
        appendJsonString(out, row.name);
        out += R"(,"logo":)";
        appendResolved(out, row.logo);
        out += R"(,"description":)";
        appendJsonString(out, row.description);
        static constexpr const char *lists[]
            = { R"(,"domainId":[)", R"(],"platformId":[)", R"(],"technologyId":[)" };
        for (int kind = 0; kind < 3; ++kind) {
            out += lists[kind];
            bool first = true;
            for (const qsizetype term : row.terms[kind]) {
                if (!first)
                    out += ',';
                first = false;
                out += m_terms.at(term);
            }
        }
        out += R"(],"duration":)";
        appendJsonString(out, row.duration);
        out += R"(,"teamSize":)";
        appendJsonString(out, row.teamSize);
        out += R"(,"website":)";
        appendJsonString(out, row.website);
        out += R"(,"videoLink":)";
        appendResolved(out, row.video);
        out += R"(,"screenShots":[)";
        appendScreenshots(out, row.screenshots);
        out += R"(],"iosAppStoreLink":)";
        appendJsonString(out, row.iosAppStoreLink);
        out += R"(,"androidPlayStoreLink":)";
        appendJsonString(out, row.androidPlayStoreLink);
        out += R"(,"clientName":)";
        appendJsonString(out, row.clientName);
        out += R"(,"clientCountry":)";
        appendJsonString(out, row.clientCountry);
        out += R"(,"status":)";
        appendJsonString(out, row.status);
        out += R"(,"createdDate":)";
        appendTime(out, row.createdMs);
        out += R"(,"updatedDate":)";
        appendTime(out, row.updatedMs);
        out += R"(,"deleted":false,"deletedAt":null,"__v":)" + QByteArray::number(row.version)
            + '}';
    }

    // The organisation's object as the answer ends with it, without its closing brace.
    QByteArray organizationOpen() const { return m_organizationRecord.chopped(1); }

    // The whole answer up to the time that each answer adds: `"lastSyncTime":` is last.
    QByteArray finish()
    {
        m_answer += R"(],"organizationDetails":)" + organizationOpen() + R"(,"lastSyncTime":)";
        return std::move(m_answer);
    }

private:
    // What clients are given for a stored media reference, as MediaLibrary::resolve says.
    void appendResolved(QByteArray &out, std::string_view reference)
    {
        if (reference.empty() || m_media.isWebAddress(reference)) {
            appendJsonString(out, reference);
            return;
        }
        const QString file = QString::fromUtf8(reference.data(), qsizetype(reference.size()));
        const QString publicName = m_names->value(file);
        if (publicName.isEmpty() || (!m_media.filesInDatabase() && !m_files.contains(file))) {
            out += "\"\"";
            return;
        }
        appendJsonString(out, m_media.publicBase() + u"/media/"_qs + publicName);
    }

    // The stored list of screenshots, each resolved; those that resolve to nothing are
    // left out.
    void appendScreenshots(QByteArray &out, std::string_view stored)
    {
        bool first = true;
        const auto add = [&](std::string_view shot) {
            const qsizetype before = out.size();
            if (!first)
                out += ',';
            appendResolved(out, shot);
            if (out.size() - before == (first ? 2 : 3)) // "" : nothing to show
                out.truncate(before);
            else
                first = false;
        };
        // The list as the import writes it: plain texts without escapes are read in place.
        if (stored.size() >= 2 && stored.front() == '[' && stored.back() == ']'
            && stored.find('\\') == std::string_view::npos) {
            std::string_view rest = stored.substr(1, stored.size() - 2);
            bool plain = true;
            std::vector<std::string_view> shots;
            while (plain && !rest.empty()) {
                const size_t close = rest.size() > 1 && rest.front() == '"'
                    ? rest.find('"', 1)
                    : std::string_view::npos;
                if (close == std::string_view::npos) {
                    plain = false;
                    break;
                }
                shots.push_back(rest.substr(1, close - 1));
                rest.remove_prefix(close + 1);
                if (!rest.empty()) {
                    if (rest.front() != ',' || rest.size() == 1)
                        plain = false;
                    else
                        rest.remove_prefix(1);
                }
            }
            if (plain) {
                for (const std::string_view shot : shots)
                    add(shot);
                return;
            }
        }
        const auto list = nlohmann::json::parse(stored.begin(), stored.end(), nullptr, false);
        if (!list.is_array())
            return;
        for (const auto &shot : list) {
            if (shot.is_string()) {
                const std::string &text = shot.get_ref<const std::string &>();
                add(text);
            } else {
                add({}); // what a list of texts read with Qt gives for another value
            }
        }
    }

    const MediaLibrary &m_media;
    const MediaNames *m_names = nullptr;
    QSet<QString> m_files;
    QByteArray m_orgId;
    QByteArray m_orgCode;
    QByteArray m_organizationRecord;
    QList<QByteArray> m_terms;
    QByteArray m_answer;
    qsizetype m_count = 0;
};

} // namespace

std::optional<ApiShared::CachedListing> ApiShared::cached(
    const QString &orgId, qint64 changeStamp, qint64 folderStamp)
{
    const std::lock_guard lock(m_lock);
    const auto found
        = std::find_if(m_cache.begin(), m_cache.end(), [&](const CachedListing &entry) {
              return entry.orgId == orgId && entry.changeStamp == changeStamp
                  && entry.folderStamp == folderStamp;
          });
    if (found == m_cache.end())
        return std::nullopt;
    std::rotate(m_cache.begin(), found, found + 1);
    return m_cache.constFirst();
}

void ApiShared::keep(CachedListing entry)
{
    const std::lock_guard lock(m_lock);
    // Older entries for this organisation can never be asked for again.
    m_cache.removeIf([&](const CachedListing &old) { return old.orgId == entry.orgId; });
    m_cache.prepend(std::move(entry));
    if (m_cache.size() > cachedOrganizations)
        m_cache.resize(cachedOrganizations);
}

PortfolioApi::PortfolioApi(PortfolioStore &store, const MediaLibrary &media, ApiShared &shared)
    : m_store(store)
    , m_media(media)
    , m_shared(shared)
{
}

QString PortfolioApi::linkAddress(const QString &token) const
{
    return m_media.publicBase() + u"/portfolio/"_qs + token;
}

namespace {

// The keys a refused sign-in is counted under. IPv6 clients are counted by their /64
// network, which one subscriber usually holds whole.
QByteArray addressKey(const QHostAddress &peer)
{
    if (peer.isNull())
        return {};
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    if (isV4)
        return "a:" + QByteArray::number(v4);
    const Q_IPV6ADDR v6 = peer.toIPv6Address();
    return "a:" + QByteArray(reinterpret_cast<const char *>(v6.c), 8).toHex();
}

QByteArray codeKey(const QString &code)
{
    // Never the code itself: a hash of its normal form, cut short.
    return "c:"
        + QCryptographicHash::hash(
            CodeRepository::normalizeCode(code).toUtf8(), QCryptographicHash::Sha256)
              .left(16)
              .toHex();
}

ApiResponse throttled(int seconds, bool signIn)
{
    const QString text = u"Too many attempts; try again in a moment"_qs;
    ApiResponse answer = signIn
        ? json(429, Json { { "message", toStdString(text) }, { "success", false } })
        : message(429, text);
    answer.retryAfterSeconds = seconds;
    return answer;
}

// The address as a pseudonym: refusals from one client can be told apart in the log, and
// the log holds no address.
void logRefusal(ApiShared &shared, const QHostAddress &peer, const char *reason)
{
    qCInfo(lcServer).noquote() << "Refused an access code from"
                               << shared.views().pseudonym(addressKey(peer)) << "-" << reason;
}

struct Authenticated
{
    AccessCode code;
    QByteArray codeKey;
};

// The access code of a request, checked; or the answer that refuses the request.
std::expected<Authenticated, ApiResponse> authenticate(PortfolioStore &store, ApiShared &shared,
    const RequestJson &request, const QHostAddress &peer, bool signIn)
{
    SignInThrottle &throttle = shared.throttle();
    const auto code = request.find("accessCode");
    if (code == request.end() || code->is_null())
        return std::unexpected(message(400, u"The request has no access code"_qs));
    if (!code->is_string())
        return std::unexpected(message(400, u"The access code must be a text"_qs));
    const QString typed = toQString(code->get<std::string>());
    const QByteArray address = addressKey(peer);
    const QByteArray lookup = codeKey(typed);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (const int wait = throttle.waitSeconds(address, lookup, now); wait > 0)
        return std::unexpected(throttled(wait, signIn));
    auto found = store.codes().findAccessCode(typed);
    if (!found)
        return std::unexpected(serverFault(found.error()));
    if (!*found) {
        throttle.refused(address, lookup, now);
        logRefusal(shared, peer, "unknown or revoked code");
        return std::unexpected(invalidCode());
    }
    return Authenticated { **found, lookup };
}

struct CodeRequest
{
    RequestJson request;
    Authenticated who;
};

// A request that needs nothing but a valid access code, read and checked; or the answer
// that refuses it.
std::expected<CodeRequest, ApiResponse> codeRequest(
    PortfolioStore &store, ApiShared &shared, const QByteArray &body, const QHostAddress &peer)
{
    auto request = requestObject(body);
    if (!request)
        return std::unexpected(request.error());
    auto who = authenticate(store, shared, *request, peer, false);
    if (!who)
        return std::unexpected(who.error());
    return CodeRequest { std::move(*request), std::move(*who) };
}

} // namespace

ApiResponse PortfolioApi::listing(const QByteArray &body, const QHostAddress &peer)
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
    const auto authenticated = authenticate(m_store, m_shared, *request, peer, signIn);
    if (!authenticated) {
        if (signIn && authenticated.error().status == 401)
            return signInRefused(u"Invalid access code"_qs);
        return authenticated.error();
    }
    const AccessCode *code = &authenticated->code;

    // A code tied to an address signs in only with that address. A request that names no
    // address at all is a synchronisation, which the client sends without one; a request
    // that names the address as null or empty is a sign-in without it.
    if (!code->email.isEmpty() && email != request->end()) {
        const QString sent = email->is_string()
            ? toQString(email->get<std::string>()).trimmed().toCaseFolded()
            : QString();
        if (sent != code->email) {
            m_shared.throttle().refused(
                addressKey(peer), authenticated->codeKey, QDateTime::currentMSecsSinceEpoch());
            logRefusal(m_shared, peer,
                sent.isEmpty() ? "no e-mail address for a code tied to one"
                               : "another e-mail address than the code's");
            return signInRefused(u"This access code belongs to another e-mail address"_qs);
        }
    }

    const QString device = optionalText(*request, "deviceId").value_or(QString());
    if (auto recorded = m_store.codes().recordUse(code->id, device.left(maxDeviceIdLength));
        !recorded)
        qCWarning(lcServer).noquote() << recorded.error().message;

    const auto since = syncTime(*request);
    const qint64 folderStamp = m_media.folderStamp();
    const QString &orgId = code->orgId;
    std::optional<ApiShared::CachedListing> entry;
    ListingWriter writer(m_media);
    auto listing = m_store.portfolio().listing(
        orgId, since,
        [&](qint64 stamp) {
            entry = m_shared.cached(orgId, stamp, folderStamp);
            return !entry;
        },
        writer);
    if (!listing)
        return serverFault(listing.error());

    if (listing->projectsRead) {
        entry = ApiShared::CachedListing { orgId, listing->changeStamp, folderStamp,
            writer.organizationOpen(), writer.finish() };
        m_shared.keep(*entry);
    } else if (!entry) {
        return serverFault(
            ServerError { ServerErrorKind::Database, u"the listing was neither read nor kept"_qs });
    }

    // The time goes after the kept text, which is sent as it is: a listing of 100,000
    // projects is a quarter of a gigabyte, and each answer would otherwise copy it.
    const QByteArray time = QByteArray::number(listing->serverTimeMs) + "}}}";
    if (since && !listing->changed) {
        return { 200, "application/json",
            R"({"message":"No changes since the last sync","success":true,"data":{"projects":[],"organizationDetails":)"
                + entry->organization + R"(,"lastSyncTime":)" + time };
    }
    ApiResponse answer { 200, "application/json", entry->answer };
    answer.tail = time;
    return answer;
}

ApiResponse PortfolioApi::addProjectIds(const QByteArray &body, const QHostAddress &peer)
{
    const auto call = codeRequest(m_store, m_shared, body, peer);
    if (!call)
        return call.error();
    const RequestJson &request = call->request;
    const Authenticated &authenticated = call->who;
    const AccessCode *code = &authenticated.code;

    const auto ids = request.find("projectIds");
    const auto badIds
        = [] { return message(400, u"\"projectIds\" must be a list of project identifiers"_qs); };
    if (ids == request.end() || !ids->is_array())
        return badIds();
    QStringList projectIds;
    for (const RequestJson &id : *ids) {
        if (!id.is_string())
            return badIds();
        projectIds.append(toQString(id.get<std::string>()));
    }

    // An expiry the user chose; without one, the server's own lifetime.
    std::optional<int> linkDays = m_shared.linkLifetime();
    if (const auto chosen = request.find("expiryDays");
        chosen != request.end() && !chosen->is_null()) {
        if (!chosen->is_number_integer() || chosen->get<std::int64_t>() < 0
            || chosen->get<std::int64_t>() > longestExpiryDays)
            return message(
                400, u"\"expiryDays\" must be a whole number of days from 0 (never) to 3650"_qs);
        const int days = int(chosen->get<std::int64_t>());
        linkDays = days == 0 ? std::nullopt : std::optional<int>(days);
    }
    const auto expires = linkDays
        ? std::optional<qint64>(QDateTime::currentMSecsSinceEpoch() + qint64(*linkDays) * 86400000)
        : std::nullopt;
    auto token = m_store.links().createLink(*code, projectIds, expires);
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
    auto portfolio = m_store.links().sharedPortfolio(token);
    if (portfolio) {
        const QByteArray proof
            = m_shared.views().issueProof(token, QDateTime::currentMSecsSinceEpoch());
        return { 200, "text/html; charset=utf-8",
            renderPortfolioPage(*portfolio, m_media, token, proof) };
    }
    switch (portfolio.error().kind) {
    case ServerErrorKind::NotFound:
        return { 404, "text/html; charset=utf-8", renderMissingPage() };
    case ServerErrorKind::Expired:
    case ServerErrorKind::Withdrawn:
        return { 410, "text/html; charset=utf-8",
            renderGonePage(portfolio.error().kind == ServerErrorKind::Expired) };
    default:
        qCWarning(lcServer).noquote() << portfolio.error().message;
        const bool passing = portfolio.error().kind == ServerErrorKind::Unavailable
            || portfolio.error().kind == ServerErrorKind::Conflict;
        return { passing ? 503 : 500, "text/html; charset=utf-8", renderMissingPage(),
            passing ? unavailableRetrySeconds : 0 };
    }
}

namespace {

std::optional<std::string> isoTime(std::optional<qint64> ms)
{
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

Json optionalJson(const std::optional<std::string> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json visitsJson(const QList<VisitRecord> &visits)
{
    Json list = Json::array();
    for (const VisitRecord &visit : visits)
        list.push_back(Json { { "date", optionalJson(isoTime(visit.startedMs)) },
            { "seconds", visit.visibleMs / 1000 } });
    return list;
}

Json attentionJson(const QList<LinkProjectAttention> &projects)
{
    Json list = Json::array();
    for (const LinkProjectAttention &project : projects)
        list.push_back(Json { { "project", text(project.projectName) },
            { "seconds", project.visibleMs / 1000 }, { "opened", project.opened } });
    return list;
}

// The token of a link as the client shows it (the whole address), or the token alone.
QString tokenOf(const RequestJson &request)
{
    const auto link = optionalText(request, "link");
    if (!link)
        return {};
    const QString path = QUrl(link->trimmed()).path();
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Refusals that the user can read; a 400 would sign the client out.
ApiResponse refused(const QString &text)
{
    return json(200, Json { { "message", toStdString(text) }, { "success", false } });
}

} // namespace

ApiResponse PortfolioApi::links(const QByteArray &body, const QHostAddress &peer)
{
    const auto call = codeRequest(m_store, m_shared, body, peer);
    if (!call)
        return call.error();
    const Authenticated &authenticated = call->who;
    auto links = m_store.links().linksOf(authenticated.code.orgId);
    if (!links)
        return serverFault(links.error());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Json list = Json::array();
    for (const LinkRecord &link : std::as_const(*links)) {
        Json names = Json::array();
        for (const QString &name : link.projectNames)
            names.push_back(text(name));
        const bool expired = link.expiresMs && *link.expiresMs <= now;
        list.push_back(Json { { "link", text(linkAddress(link.token)) }, { "projects", names },
            { "createdDate", optionalJson(isoTime(link.createdMs)) },
            { "createdBy", link.createdBy.isEmpty() ? Json(nullptr) : Json(text(link.createdBy)) },
            { "expiresDate", optionalJson(isoTime(link.expiresMs)) },
            { "revokedDate", optionalJson(isoTime(link.revokedMs)) }, { "views", link.views },
            { "lastViewedDate", optionalJson(isoTime(link.lastViewedMs)) },
            { "visits", visitsJson(link.visits) }, { "attention", attentionJson(link.attention) },
            { "state",
                link.revokedMs ? "revoked"
                    : expired  ? "expired"
                               : "active" } });
    }
    const auto days = m_shared.linkLifetime();
    return json(200,
        Json { { "message", "Links fetched successfully" }, { "success", true },
            { "data",
                Json { { "links", list },
                    { "defaultExpiryDays", days ? Json(*days) : Json(nullptr) } } } });
}

ApiResponse PortfolioApi::revokeLink(const QByteArray &body, const QHostAddress &peer)
{
    const auto call = codeRequest(m_store, m_shared, body, peer);
    if (!call)
        return call.error();
    const RequestJson &request = call->request;
    const Authenticated &authenticated = call->who;
    auto changed = m_store.links().revokeLinkOf(authenticated.code.orgId, tokenOf(request));
    if (!changed)
        return serverFault(changed.error());
    // Another organisation's link reads exactly like one that does not exist.
    if (*changed == LinkChange::NotFound)
        return refused(u"No such link"_qs);
    return json(
        200, Json { { "message", "Link revoked" }, { "success", true }, { "data", nullptr } });
}

ApiResponse PortfolioApi::changeLinkExpiry(const QByteArray &body, const QHostAddress &peer)
{
    const auto call = codeRequest(m_store, m_shared, body, peer);
    if (!call)
        return call.error();
    const RequestJson &request = call->request;
    const Authenticated &authenticated = call->who;
    const auto days = request.find("expiryDays");
    if (days == request.end() || !days->is_number_integer() || days->get<std::int64_t>() < 0
        || days->get<std::int64_t>() > longestExpiryDays)
        return message(
            400, u"\"expiryDays\" must be a whole number of days from 0 (never) to 3650"_qs);
    const qint64 count = days->get<std::int64_t>();
    // From now: extending a link gives it that much time from the moment it is extended.
    const auto expires = count == 0
        ? std::nullopt
        : std::optional<qint64>(QDateTime::currentMSecsSinceEpoch() + count * 86400000);
    auto changed
        = m_store.links().setLinkExpiry(authenticated.code.orgId, tokenOf(request), expires);
    if (!changed)
        return serverFault(changed.error());
    if (*changed == LinkChange::NotFound)
        return refused(u"No such link"_qs);
    if (*changed == LinkChange::Revoked)
        return refused(u"This link was revoked and cannot be extended"_qs);
    return json(200,
        Json { { "message", "Link expiry changed" }, { "success", true },
            { "data", Json { { "expiresDate", optionalJson(isoTime(expires)) } } } });
}

bool PortfolioApi::isPreviewAgent(const QByteArray &userAgent)
{
    // Lower case; a browser's own agent text contains none of these.
    static const char *const markers[] = { "bot", "crawl", "spider", "preview",
        "facebookexternalhit", "facebookcatalog", "whatsapp", "telegram", "slack", "discord",
        "skypeuripreview", "embedly", "iframely", "vkshare", "pinterest", "outlook", "ms-office",
        "microsoft office", "office", "safelinks", "mimecast", "proofpoint", "barracuda",
        "symantec", "trendmicro", "headlesschrome", "phantomjs", "python-", "curl/", "wget/",
        "go-http-client", "java/", "okhttp", "axios", "node-fetch", "libwww", "httpclient",
        "scanner", "validator", "lighthouse", "google-read-aloud", "yahoo! slurp" };
    const QByteArray agent = userAgent.trimmed().toLower();
    // Browsers always say who they are, with their platform in brackets.
    if (!agent.startsWith("mozilla/") || !agent.contains('('))
        return true;
    return std::any_of(std::begin(markers), std::end(markers),
        [&](const char *marker) { return agent.contains(marker); });
}

namespace {

QByteArray viewProof(const QByteArray &body)
{
    if (const auto request = requestObject(body)) {
        if (const auto text = optionalText(*request, "proof"))
            return text->toLatin1();
    }
    return {};
}

// A report's body: {"proof", "attention": {"visibleMs": N, "projects": [[POSITION, MS,
// OPENED], ...]}}, totals since the page loaded. Times beyond the proof's age are cut to
// it, and a report names at most a project per position of the link.
constexpr qsizetype mostReportedProjects = 500;

std::optional<AttentionNote> attentionReport(const QByteArray &body, qint64 nowMs)
{
    const auto request = requestObject(body);
    if (!request)
        return std::nullopt;
    const auto attention = request->find("attention");
    if (attention == request->end() || !attention->is_object())
        return std::nullopt;
    const QByteArray proof = viewProof(body);
    bool ok = false;
    const qint64 issued = proof.left(proof.indexOf('.')).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    const qint64 age = std::max<qint64>(0, nowMs - issued);
    const auto milliseconds = [&](const RequestJson &value) -> qint64 {
        if (!value.is_number() || !(value.get<double>() >= 0))
            return 0;
        return std::min<qint64>(age, qint64(std::min(value.get<double>(), 1e15)));
    };
    AttentionNote note;
    if (const auto visible = attention->find("visibleMs"); visible != attention->end())
        note.visibleMs = milliseconds(*visible);
    const auto projects = attention->find("projects");
    if (projects != attention->end() && projects->is_array()) {
        QSet<int> seen;
        for (const RequestJson &entry : *projects) {
            if (!entry.is_array() || entry.size() != 3 || !entry[0].is_number_unsigned()
                || !entry[2].is_number_unsigned())
                continue;
            const auto position = entry[0].get<std::uint64_t>();
            if (position >= std::uint64_t(mostReportedProjects) || seen.contains(int(position)))
                continue;
            seen.insert(int(position));
            note.projects.append(ProjectAttention { int(position), milliseconds(entry[1]),
                int(std::min<std::uint64_t>(entry[2].get<std::uint64_t>(), 1000)) });
        }
    }
    return note;
}

bool isReport(const QByteArray &body)
{
    return body.contains("\"attention\"");
}

} // namespace

bool PortfolioApi::mayCountView(ApiShared &shared, const QString &token, const QByteArray &body)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (isReport(body))
        return shared.views().mayReport(token, viewProof(body), now);
    return shared.views().mayCount(token, viewProof(body), now);
}

ApiResponse PortfolioApi::countView(const QString &token, const QByteArray &body,
    const QByteArray &userAgent, const QHostAddress &peer)
{
    // The same answer whether or not it counted: nothing to learn from it.
    const ApiResponse noted { 204, {}, {} };
    const auto linkFault = [](const ServerError &error) {
        return error.kind == ServerErrorKind::NotFound ? message(404, u"Not found"_qs)
            : error.kind == ServerErrorKind::Expired || error.kind == ServerErrorKind::Withdrawn
            ? message(410, u"The link is no longer available"_qs)
            : serverFault(error);
    };
    if (isPreviewAgent(userAgent)) {
        if (auto works = m_store.links().linkWorks(token); !works)
            return linkFault(works.error());
        return noted;
    }
    // Everything that decides whether the beacon counts is in memory: a flood of made-up
    // or replayed beacons never reaches the database.
    const QByteArray proof = viewProof(body);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (isReport(body)) {
        auto report = attentionReport(body, now);
        if (!report || !m_shared.views().admitReport(token, proof, addressKey(peer), now))
            return noted;
        report->token = token;
        report->visit = ViewLedger::visitOf(proof);
        m_shared.views().note(*report);
        return noted;
    }
    // The browser as the server sees it: its address and its agent text, in a keyed hash.
    const auto visitor = m_shared.views().admit(token, proof, addressKey(peer), userAgent, now);
    if (!visitor)
        return noted;
    if (auto works = m_store.links().linkWorks(token); !works)
        return linkFault(works.error());
    m_shared.views().note(ViewNote { token, *visitor, now, ViewLedger::visitOf(proof) });
    return noted;
}

} // namespace vellora::server
