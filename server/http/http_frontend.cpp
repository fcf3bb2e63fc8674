#include "http/http_frontend.h"

#include "common/process_memory.h"
#include "common/server_logging.h"
#include "page/public_page.h"
#include "store/media_variants.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>
#include <limits>
#include <variant>
#include <zlib.h>

namespace vellora::server {

namespace {

constexpr qsizetype loggedNameLength = 6;
// How long a beacon that cannot count waits for its answer.
constexpr int uselessBeaconDelayMs = 500;
// After a body this large the memory it took is handed back at once.
constexpr qsizetype largeBody = 64 * 1024;
// Segments of unknown paths longer than this are cut in the log: a link token is 22
// characters, and a mistyped link must not put one there whole.
constexpr qsizetype longestLoggedSegment = 12;

// nosniff keeps browsers from guessing another type than the one given. Cache-Control is left
// unset, which handle later turns into no-store.
HttpResponse response(int status, const QByteArray &contentType, const QByteArray &body)
{
    HttpResponse answer;
    answer.status = status;
    answer.headers = { { "Content-Type", contentType }, { "X-Content-Type-Options", "nosniff" } };
    answer.body = body;
    return answer;
}

// The message is put into the JSON without escaping, so it must be a literal free of quotes,
// backslashes and control characters.
HttpResponse jsonMessage(int status, const char *message)
{
    return response(status, "application/json", QByteArray("{\"message\":\"") + message + "\"}");
}

// response() adds a Content-Type in every case, so it is taken out again when the API gave none;
// an empty header would otherwise be sent. Retry-After appears only for a positive number of
// seconds.
HttpResponse fromApi(const ApiResponse &answer)
{
    HttpResponse result = response(answer.status, answer.contentType, answer.body);
    result.tail = answer.tail;
    if (answer.contentType.isEmpty())
        result.headers.removeIf([](const auto &field) { return field.first == "Content-Type"; });
    if (answer.retryAfterSeconds > 0)
        result.setHeader("Retry-After", QByteArray::number(answer.retryAfterSeconds));
    return result;
}

// Paths are decoded once by the parser; a name is read from them as it stands.
QString text(const QByteArray &decoded)
{
    return QString::fromUtf8(decoded);
}

bool isListing(const HttpRequest &request)
{
    return request.path == "/project/ListingForApp";
}

bool isLinkEndpoint(const HttpRequest &request)
{
    return request.path == "/project/addProjectIds/";
}

// The endpoints with which members of an organisation look after its links.
enum class LinkAdmin { None, List, Revoke, Expiry };
// Paths must match exactly, final slash included: the first has none, while the other two need
// theirs.
LinkAdmin linkAdminEndpoint(const HttpRequest &request)
{
    if (request.path == "/project/LinksForApp")
        return LinkAdmin::List;
    if (request.path == "/project/revokeLink/")
        return LinkAdmin::Revoke;
    if (request.path == "/project/linkExpiry/")
        return LinkAdmin::Expiry;
    return LinkAdmin::None;
}

// What lies under a public page's own path: "/portfolio/<token>/media/<name>" and
// "/portfolio/<token>/view".
struct UnderPage
{
    QByteArray token;
    QByteArray media; // empty for the view counter
};
// Splitting "abc/view" gives two parts and "abc/media/x.jpg" three; other shapes, or an empty
// part, are refused. As a media name is never empty here, an empty `media` is a sure sign of the
// view counter.
std::optional<UnderPage> underPage(const QByteArray &path)
{
    const QByteArray prefix = "/portfolio/";
    if (!path.startsWith(prefix))
        return std::nullopt;
    const QList<QByteArray> parts = path.mid(prefix.size()).split('/');
    if (parts.size() == 2 && !parts.at(0).isEmpty() && parts.at(1) == "view")
        return UnderPage { parts.at(0), {} };
    if (parts.size() == 3 && !parts.at(0).isEmpty() && parts.at(1) == "media"
        && !parts.at(2).isEmpty())
        return UnderPage { parts.at(0), parts.at(2) };
    return std::nullopt;
}

// "/<kind>/<name>" with a non-empty name: a public page or a media file.
std::optional<QByteArray> nameUnder(const QByteArray &path, QByteArrayView kind)
{
    const QByteArray prefix = '/' + kind.toByteArray() + '/';
    if (!path.startsWith(prefix))
        return std::nullopt;
    // A further slash rules the path out, so the longer paths of underPage do not match here as
    // well.
    const QByteArray name = path.mid(prefix.size());
    if (name.isEmpty() || name.contains('/'))
        return std::nullopt;
    return name;
}

// The methods a path takes, "GET,HEAD" or "POST", or nothing for a path that is not there.
QByteArray allowedMethods(const QByteArray &path)
{
    if (path == "/healthz" || path == "/favicon.ico" || nameUnder(path, "portfolio")
        || nameUnder(path, "media"))
        return "GET,HEAD";
    if (path == "/project/ListingForApp" || path == "/project/addProjectIds/"
        || path == "/project/LinksForApp" || path == "/project/revokeLink/"
        || path == "/project/linkExpiry/")
        return "POST";
    if (const auto under = underPage(path))
        return under->media.isEmpty() ? "POST" : "GET,HEAD";
    return {};
}

// Whether the client takes gzip: "gzip" in Accept-Encoding, without a weight of 0.
bool acceptsGzip(const QByteArray &acceptEncoding)
{
    for (const QByteArray &entry : acceptEncoding.split(',')) {
        const QList<QByteArray> parts = entry.split(';');
        if (parts.at(0).trimmed().toLower() != "gzip")
            continue;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts.at(i).trimmed().toLower();
            if (parameter.startsWith("q=") && parameter.mid(2).toDouble() <= 0)
                return false;
        }
        return true;
    }
    return false;
}

std::optional<QByteArray> gzipped(const QByteArray &bytes)
{
    z_stream stream {};
    // 16 + the window: a gzip wrapper rather than zlib's own.
    if (deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// GMT is quoted and so matched as plain letters; it does not tell Qt the time zone.
const QString httpDateFormat = u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_qs;

// The C locale gives the English day and month names HTTP uses, whatever the machine's language.
// Empty text or another date format gives no value, and the condition is then ignored.
std::optional<QDateTime> parseHttpDate(const QByteArray &text)
{
    QDateTime time = QLocale::c().toDateTime(QString::fromLatin1(text), httpDateFormat);
    if (!time.isValid())
        return std::nullopt;
    // The parsed time counts as local until now. This relabels it as UTC without moving the clock,
    // so 12:00 stays 12:00.
    time.setTimeSpec(Qt::UTC);
    return time;
}

// Both ends are inclusive, as in the header: 0 to 99 is 100 bytes.
struct ByteRange
{
    qint64 first = 0;
    qint64 last = 0;
};
struct Unsatisfiable
{
};
// No range, or one this server answers with the whole file (several ranges, bad syntax).
struct WholeFile
{
};
using RangeRequest = std::variant<WholeFile, ByteRange, Unsatisfiable>;

// A position of a Range header; digits too many for a number stand for "beyond any file",
// so that an end is clamped and a start is unsatisfiable, as for any position past the end.
std::optional<qint64> digits(QByteArrayView text)
{
    if (text.isEmpty()
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    while (text.size() > 1 && text.front() == '0')
        text = text.sliced(1);
    if (text.size() > 18)
        return std::numeric_limits<qint64>::max();
    return text.toLongLong();
}

// For a file of 1000 bytes, "bytes=-200" gives 800 to 999, "bytes=900-" gives 900 to 999,
// "bytes=900-5000" is cut to 900 to 999, and "bytes=1000-" is unsatisfiable. Bad syntax falls back
// to the whole file instead of an error.
RangeRequest parseRange(const QByteArray &header, qint64 size)
{
    const QByteArray value = header.trimmed();
    if (!value.toLower().startsWith("bytes="))
        return WholeFile {};
    const QByteArray spec = value.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    if (spec.contains(',') || dash < 0)
        return WholeFile {};
    const QByteArray start = spec.left(dash).trimmed();
    const QByteArray end = spec.mid(dash + 1).trimmed();
    // No start means the last N bytes. An N larger than the file is held at offset 0 and so covers
    // all of it.
    if (start.isEmpty()) {
        const auto suffix = digits(end);
        if (!suffix)
            return WholeFile {};
        // Zero bytes cannot be written as an inclusive range, and an empty file would give a last
        // byte of -1.
        if (*suffix == 0 || size == 0)
            return Unsatisfiable {};
        return ByteRange { std::max<qint64>(0, size - *suffix), size - 1 };
    }
    const auto first = digits(start);
    // An open end borrows `first` only to pass the order check below; the real end is chosen in
    // the return.
    const auto last = end.isEmpty() ? first : digits(end);
    if (!first || !last || *last < *first)
        return WholeFile {};
    // On an empty file this holds for any start, so size - 1 is never used as an end there.
    if (*first >= size)
        return Unsatisfiable {};
    return ByteRange { *first, end.isEmpty() ? size - 1 : std::min(*last, size - 1) };
}

// Compares weakly, as If-None-Match asks: W/"a" matches "a". The header may list several tags, and
// * matches whatever the file's tag is.
bool etagMatches(const QByteArray &header, const QByteArray &etag)
{
    for (QByteArray candidate : header.split(',')) {
        candidate = candidate.trimmed();
        if (candidate.startsWith("W/"))
            candidate = candidate.mid(2);
        if (candidate == "*" || candidate == etag)
            return true;
    }
    return false;
}

} // namespace

// What one request handler works with: a store connection of its own and the API on top of it.
struct HttpFrontend::Worker
{
    std::unique_ptr<PortfolioStore> store;
    std::unique_ptr<PortfolioApi> api; // uses the store: declared after it, gone before it
};

HttpFrontend::HttpFrontend(ApiShared &shared, const PortfolioStore &store,
    const DatabaseTarget &target, const MediaLibrary &media, QObject *parent)
    : QObject(parent)
    , m_shared(shared)
    , m_store(store)
    , m_target(target)
    , m_media(media)
    , m_server(
          [this](const HttpRequest &request) {
              if (auto answer = answerAtOnce(request))
                  return answer;
              return beaconAtOnce(request);
          },
          [this]() -> HttpServer::Handler {
              auto worker = std::make_shared<Worker>();
              worker->store = m_store.connectAgain(m_target);
              worker->api = std::make_unique<PortfolioApi>(*worker->store, m_media, m_shared);
              return
                  [this, worker](const HttpRequest &request) { return handle(request, *worker); };
          },
          [](const HttpRequest &request, int status, qint64 elapsedMs) {
              // The path only: no query string, no body, so no secret reaches the log.
              qCInfo(lcServer).noquote()
                  << (request.method.isEmpty() ? u"-"_qs : QString::fromLatin1(request.method))
                  << (request.path.isEmpty() ? u"-"_qs : loggedPath(request.path)) << status
                  << elapsedMs << "ms";
          })
{
}

HttpFrontend::~HttpFrontend()
{
    m_server.close();
    m_shared.views().stopWriting();
}

// Keeps at most six characters of a token or media name: /portfolio/abcdefghij is logged as
// /portfolio/abcdef... A name of six or fewer passes on to the code below unchanged.
QString HttpFrontend::loggedPath(const QByteArray &path)
{
    const QString whole = text(path);
    for (const QString &prefix : { u"/portfolio/"_qs, u"/media/"_qs }) {
        if (!whole.startsWith(prefix))
            continue;
        // Everything after the prefix, whatever it holds, since it may be a name.
        const QString name = whole.mid(prefix.size());
        if (name.size() > loggedNameLength)
            return prefix + name.left(loggedNameLength) + u"..."_qs;
    }
    // The last segments of these two paths have 13 characters and would be cut as unknown ones.
    // Those of the link administration paths have at most 11 and need no exception.
    if (path == "/project/ListingForApp" || path == "/project/addProjectIds/")
        return whole;
    // Covers mistyped paths too, where a token may stand in any segment.
    QStringList segments = whole.split(u'/');
    for (QString &segment : segments) {
        if (segment.size() > longestLoggedSegment)
            segment = segment.left(loggedNameLength) + u"..."_qs;
    }
    return segments.join(u'/');
}

std::optional<HttpResponse> HttpFrontend::answerAtOnce(const HttpRequest &request)
{
    if (request.path == "*") {
        HttpResponse answer;
        answer.status = 200;
        answer.headers
            = { { "Allow", "GET, HEAD, POST, OPTIONS" }, { "Cache-Control", "no-store" } };
        return answer;
    }
    if (request.method == "TRACE") {
        // A request echoed back would hand a page's script whatever the browser added.
        HttpResponse answer = jsonMessage(501, "TRACE is not supported");
        answer.setHeader("Cache-Control", "no-store");
        return answer;
    }
    const QByteArray allowed = allowedMethods(request.path);
    if (allowed.isEmpty()) {
        HttpResponse answer = jsonMessage(404, "Not found");
        answer.setHeader("Cache-Control", "no-store");
        return answer;
    }
    const bool takes = request.method == "HEAD" ? allowed.startsWith("GET")
                                                : allowed.split(',').contains(request.method);
    if (!takes) {
        HttpResponse answer = jsonMessage(405, "This address does not take that method");
        answer.setHeader("Allow", allowed.split(',').join(", "));
        answer.setHeader("Cache-Control", "no-store");
        return answer;
    }
    if (request.path == "/healthz") {
        HttpResponse answer = response(200, "application/json", R"({"status":"ok"})");
        answer.setHeader("Cache-Control", "no-store");
        return answer;
    }
    if (request.path == "/favicon.ico") {
        // The product's icon, for pages without an organisation's logo: browsers ask for
        // it on every first visit.
        static const QByteArray icon = [] {
            QFile file(u":/server-icon/app-logo.png"_qs);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        if (icon.isEmpty()) {
            HttpResponse answer = jsonMessage(404, "Not found");
            answer.setHeader("Cache-Control", "no-store");
            return answer;
        }
        HttpResponse answer = response(200, "image/png", icon);
        answer.setHeader("Cache-Control", "public, max-age=604800");
        answer.setHeader("X-Content-Type-Options", "nosniff");
        return answer;
    }
    return std::nullopt;
}

std::optional<HttpResponse> HttpFrontend::beaconAtOnce(const HttpRequest &request) const
{
    const auto under = underPage(request.path);
    if (!under || !under->media.isEmpty())
        return std::nullopt;
    // A beacon that cannot count (a preview robot's, or one whose proof is forged, replayed,
    // early, late or missing) is answered here, as one that counts is: a flood of them
    // never waits for a worker, nor holds one, nor reaches the database.
    if (!PortfolioApi::isPreviewAgent(request.header("user-agent"))
        && PortfolioApi::mayCountView(m_shared, text(under->token), request.body))
        return std::nullopt;
    HttpResponse noted;
    noted.status = 204;
    noted.setHeader("Cache-Control", "no-store");
    // The page's script does not wait for the answer; a flood of such beacons on a kept
    // connection is slowed to a few a second.
    noted.delayMs = uselessBeaconDelayMs;
    return noted;
}

HttpResponse HttpFrontend::handle(const HttpRequest &request, Worker &worker) const
{
    HttpResponse answer;
    if (isListing(request)) {
        answer = fromApi(worker.api->listing(request.body, request.peer));
    } else if (isLinkEndpoint(request)) {
        answer = fromApi(worker.api->addProjectIds(request.body, request.peer));
    } else if (const LinkAdmin admin = linkAdminEndpoint(request); admin != LinkAdmin::None) {
        answer = fromApi(admin == LinkAdmin::List ? worker.api->links(request.body, request.peer)
                : admin == LinkAdmin::Revoke
                ? worker.api->revokeLink(request.body, request.peer)
                : worker.api->changeLinkExpiry(request.body, request.peer));
    } else if (const auto under = underPage(request.path)) {
        answer = under->media.isEmpty()
            ? fromApi(worker.api->countView(
                text(under->token), request.body, request.header("user-agent"), request.peer))
            : serveLinkMedia(request, text(under->token), text(under->media), *worker.store);
    } else if (const auto token = nameUnder(request.path, "portfolio")) {
        answer = fromApi(worker.api->publicPage(text(*token)));
        for (const auto &[name, value] : pageHeaders())
            answer.setHeader(name, value);
        // A page of fifty projects is a hundred kilobytes of markup, a tenth of that in
        // gzip: on a phone's link that is most of the wait for the first screen. The page
        // echoes nothing of the request, so its compressed length tells nothing.
        answer.setHeader("Vary", "Accept-Encoding");
        if (answer.tail.isEmpty() && acceptsGzip(request.header("accept-encoding"))) {
            if (auto packed = gzipped(answer.body)) {
                answer.body = std::move(*packed);
                answer.setHeader("Content-Encoding", "gzip");
            }
        }
    } else if (const auto name = nameUnder(request.path, "media")) {
        answer = serveMedia(request, text(*name), *worker.store);
    } else {
        answer = jsonMessage(404, "Not found");
    }
    if (!answer.hasHeader("Cache-Control"))
        answer.setHeader("Cache-Control", "no-store");
    if (request.body.size() > largeBody)
        releaseFreedMemory();
    return answer;
}

HttpResponse HttpFrontend::serveLinkMedia(const HttpRequest &request, const QString &token,
    const QString &linkName, PortfolioStore &store) const
{
    auto portfolio = store.links().sharedPortfolio(token);
    if (!portfolio) {
        switch (portfolio.error().kind) {
        case ServerErrorKind::NotFound:
            return jsonMessage(404, "Not found");
        case ServerErrorKind::Expired:
        case ServerErrorKind::Withdrawn:
            return jsonMessage(410, "The link is no longer available");
        case ServerErrorKind::Unavailable:
        case ServerErrorKind::Conflict: {
            HttpResponse busy = jsonMessage(503, "The service is unavailable; try again shortly");
            busy.setHeader("Retry-After", "2");
            return busy;
        }
        default:
            qCWarning(lcServer).noquote() << portfolio.error().message;
            return jsonMessage(500, "Something went wrong on the server");
        }
    }
    // Only a medium that one of the link's projects (or its organisation) shows has a
    // name under the link: any other answers as if it did not exist.
    QStringList references { portfolio->organization.logo };
    for (const Project &project : std::as_const(portfolio->projects))
        references << project.logo << project.video << project.screenshots;
    // The smaller copies of those pictures, too.
    const qsizetype originals = references.size();
    for (qsizetype i = 0; i < originals; ++i)
        references += media_variants::allCandidateNames(references.at(i));
    QString publicName;
    bool variant = false;
    for (qsizetype i = 0; i < references.size(); ++i) {
        const QString candidate = portfolio->mediaNames.value(references.at(i));
        if (!candidate.isEmpty() && MediaLibrary::linkMediaName(token, candidate) == linkName) {
            publicName = candidate;
            variant = i >= originals;
            break;
        }
    }
    if (publicName.isEmpty())
        return jsonMessage(404, "Not found");
    HttpResponse answer = serveMedia(request, publicName, store);
    // Only the browser that showed the page keeps a copy. A smaller copy's name changes
    // whenever it is drawn again, so it is kept for long; any other medium may change
    // under its name, and once the link stops, its media stop soon after everywhere.
    if (answer.status < 300 || answer.status == 304)
        answer.setHeader("Cache-Control",
            variant ? "private, max-age=31536000, immutable" : "private, max-age=300");
    return answer;
}

HttpResponse HttpFrontend::serveMedia(
    const HttpRequest &request, const QString &publicName, PortfolioStore &store) const
{
    if (!MediaLibrary::isMediaName(publicName))
        return jsonMessage(404, "Not found");
    const auto storeFault = [](const ServerError &error) {
        qCWarning(lcServer).noquote() << error.message;
        if (error.kind == ServerErrorKind::Unavailable) {
            HttpResponse busy = jsonMessage(503, "The service is unavailable; try again shortly");
            busy.setHeader("Retry-After", "2");
            return busy;
        }
        return jsonMessage(500, "Something went wrong on the server");
    };
    const auto file = store.media().mediaFile(publicName);
    if (!file)
        return storeFault(file.error());
    if (!*file)
        return jsonMessage(404, "Not found");
    // On PostgreSQL the bytes come from the database, which every server shares.
    std::shared_ptr<QFile> content;
    std::optional<StoredMedia> stored;
    qint64 size = 0;
    QDateTime modified;
    QString path;
    if (store.isPostgres()) {
        auto found = store.media().storedMedia(**file);
        if (!found)
            return storeFault(found.error());
        if (!*found)
            return jsonMessage(404, "Not found");
        stored = **found;
        size = stored->size;
        modified = QDateTime::fromMSecsSinceEpoch(stored->modifiedMs, Qt::UTC);
        path = **file;
    } else {
        const auto onDisk = m_media.filePath(**file);
        if (!onDisk)
            return jsonMessage(404, "Not found");
        content = std::make_shared<QFile>(*onDisk);
        if (!content->open(QIODevice::ReadOnly))
            return jsonMessage(404, "Not found");
        size = content->size();
        modified = QFileInfo(*onDisk).lastModified().toUTC();
        path = *onDisk;
    }
    const QByteArray etag = '"' + QByteArray::number(size, 16) + '-'
        + QByteArray::number(modified.toMSecsSinceEpoch(), 16) + '"';
    const QByteArray lastModified = httpDate(modified);

    HttpResponse answer;
    answer.headers = {
        { "Content-Type", MediaLibrary::contentType(path) },
        { "Accept-Ranges", "bytes" },
        { "ETag", etag },
        { "Last-Modified", lastModified },
        { "Cache-Control", "public, max-age=86400" },
        { "Content-Security-Policy", "default-src 'none'; sandbox" },
        { "X-Content-Type-Options", "nosniff" },
    };

    // HTTP dates have whole seconds.
    const QDateTime modifiedSecond
        = QDateTime::fromSecsSinceEpoch(modified.toSecsSinceEpoch(), Qt::UTC);
    if (request.hasHeader("if-none-match")) {
        if (etagMatches(request.header("if-none-match"), etag)) {
            answer.status = 304;
            return answer;
        }
    } else if (const auto since = parseHttpDate(request.header("if-modified-since"));
               since && *since <= QDateTime::currentDateTimeUtc() && modifiedSecond <= *since) {
        // A date in the future is no date at all: the client's clock is wrong.
        answer.status = 304;
        return answer;
    }

    RangeRequest range = WholeFile {};
    if (request.hasHeader("range")) {
        // A range of a file that changed since the client's copy would mix two files.
        const QByteArray ifRange = request.header("if-range").trimmed();
        if (ifRange.isEmpty() || ifRange == etag || ifRange == lastModified)
            range = parseRange(request.header("range"), size);
    }
    if (std::holds_alternative<Unsatisfiable>(range)) {
        answer.status = 416;
        answer.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
        return answer;
    }
    qint64 offset = 0;
    qint64 length = size;
    if (const auto *part = std::get_if<ByteRange>(&range)) {
        answer.status = 206;
        answer.setHeader("Content-Range",
            "bytes " + QByteArray::number(part->first) + '-' + QByteArray::number(part->last) + '/'
                + QByteArray::number(size));
        offset = part->first;
        length = part->last - part->first + 1;
    }
    if (stored) {
        auto bytes = store.media().readStoredMedia(stored->id, offset, length);
        if (!bytes)
            return storeFault(bytes.error());
        if (!*bytes) // replaced or removed since its row was read
            return jsonMessage(404, "Not found");
        answer.body = std::move(**bytes);
        return answer;
    }
    answer.file = std::move(content);
    answer.fileOffset = offset;
    answer.fileLength = length;
    return answer;
}

std::expected<quint16, QString> HttpFrontend::listen(
    const QHostAddress &address, quint16 port, const QSslConfiguration &tls, HttpLimits limits)
{
    limits.maxBodySize = maxBodySize;
    m_server.setTlsConfiguration(tls);
    m_server.setLimits(limits);
    if (!m_server.listen(address, port))
        return std::unexpected(m_server.errorString());
    m_shared.views().startWriting(
        [this] { return m_store.connectAgain(m_target); }, PortfolioApi::viewWindowMs);
    return m_server.serverPort();
}

} // namespace vellora::server
