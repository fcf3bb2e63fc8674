#include "http/http_frontend.h"

#include "common/server_logging.h"
#include "page/public_page.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>
#include <variant>

namespace vellora::server {

namespace {

constexpr qsizetype loggedNameLength = 6;

HttpResponse response(int status, const QByteArray &contentType, const QByteArray &body)
{
    HttpResponse answer;
    answer.status = status;
    answer.headers = { { "Content-Type", contentType }, { "X-Content-Type-Options", "nosniff" } };
    answer.body = body;
    return answer;
}

HttpResponse jsonMessage(int status, const char *message)
{
    return response(status, "application/json", QByteArray("{\"message\":\"") + message + "\"}");
}

HttpResponse fromApi(const ApiResponse &answer)
{
    return response(answer.status, answer.contentType, answer.body);
}

QString decoded(const QByteArray &segment)
{
    return QUrl::fromPercentEncoding(segment);
}

const QString httpDateFormat = u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_qs;

std::optional<QDateTime> parseHttpDate(const QByteArray &text)
{
    QDateTime time = QLocale::c().toDateTime(QString::fromLatin1(text), httpDateFormat);
    if (!time.isValid())
        return std::nullopt;
    time.setTimeSpec(Qt::UTC);
    return time;
}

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

std::optional<qint64> digits(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text.toLongLong();
}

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
    if (start.isEmpty()) {
        const auto suffix = digits(end);
        if (!suffix)
            return WholeFile {};
        if (*suffix == 0 || size == 0)
            return Unsatisfiable {};
        return ByteRange { std::max<qint64>(0, size - *suffix), size - 1 };
    }
    const auto first = digits(start);
    const auto last = end.isEmpty() ? first : digits(end);
    if (!first || !last || *last < *first)
        return WholeFile {};
    if (*first >= size)
        return Unsatisfiable {};
    return ByteRange { *first, end.isEmpty() ? size - 1 : std::min(*last, size - 1) };
}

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

HttpFrontend::HttpFrontend(
    PortfolioApi &api, PortfolioStore &store, const MediaLibrary &media, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_store(store)
    , m_media(media)
    , m_server([this](const HttpRequest &request) { return handle(request); },
          [](const HttpRequest &request, int status, qint64 elapsedMs) {
              // The path only: no query string, no body, so no secret reaches the log.
              qCInfo(lcServer).noquote()
                  << (request.method.isEmpty() ? u"-"_qs : QString::fromLatin1(request.method))
                  << (request.path.isEmpty() ? u"-"_qs : loggedPath(request.path)) << status
                  << elapsedMs << "ms";
          })
{
}

QString HttpFrontend::loggedPath(const QByteArray &path)
{
    for (const QByteArray &prefix : { QByteArray("/portfolio/"), QByteArray("/media/") }) {
        if (!path.startsWith(prefix))
            continue;
        // Everything after the prefix, whatever it holds, since it may be a name.
        const QString name = decoded(path.mid(prefix.size()));
        if (name.size() > loggedNameLength)
            return QString::fromLatin1(prefix) + name.left(loggedNameLength) + u"..."_qs;
    }
    return decoded(path);
}

HttpResponse HttpFrontend::handle(const HttpRequest &request)
{
    const QList<QByteArray> parts = request.path.split('/');
    const bool isGet = request.method == "GET" || request.method == "HEAD";
    HttpResponse answer;
    if (request.path == "/project/ListingForApp" && request.method == "POST") {
        answer = fromApi(m_api.listing(request.body));
    } else if (request.path == "/project/addProjectIds/" && request.method == "POST") {
        answer = fromApi(m_api.addProjectIds(request.body));
    } else if (parts.size() == 3 && parts.at(1) == "portfolio" && !parts.at(2).isEmpty() && isGet) {
        answer = fromApi(m_api.publicPage(decoded(parts.at(2))));
        for (const auto &[name, value] : pageHeaders())
            answer.setHeader(name, value);
    } else if (parts.size() == 3 && parts.at(1) == "media" && !parts.at(2).isEmpty() && isGet) {
        answer = serveMedia(request, decoded(parts.at(2)));
    } else {
        answer = jsonMessage(404, "Not found");
    }
    if (!answer.hasHeader("Cache-Control"))
        answer.setHeader("Cache-Control", "no-store");
    return answer;
}

HttpResponse HttpFrontend::serveMedia(const HttpRequest &request, const QString &publicName)
{
    if (!MediaLibrary::isMediaName(publicName))
        return jsonMessage(404, "Not found");
    const auto file = m_store.mediaFile(publicName);
    if (!file) {
        qCWarning(lcServer).noquote() << file.error().message;
        if (file.error().kind == ServerErrorKind::Unavailable)
            return jsonMessage(503, "The service is unavailable; try again shortly");
        return jsonMessage(500, "Something went wrong on the server");
    }
    const auto path = *file ? m_media.filePath(**file) : std::nullopt;
    if (!path)
        return jsonMessage(404, "Not found");
    auto content = std::make_shared<QFile>(*path);
    if (!content->open(QIODevice::ReadOnly))
        return jsonMessage(404, "Not found");

    const qint64 size = content->size();
    const QDateTime modified = QFileInfo(*path).lastModified().toUTC();
    const QByteArray etag = '"' + QByteArray::number(size, 16) + '-'
        + QByteArray::number(modified.toMSecsSinceEpoch(), 16) + '"';
    const QByteArray lastModified = httpDate(modified);

    HttpResponse answer;
    answer.headers = {
        { "Content-Type", MediaLibrary::contentType(*path) },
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
               since && modifiedSecond <= *since) {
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
    answer.file = std::move(content);
    if (const auto *part = std::get_if<ByteRange>(&range)) {
        answer.status = 206;
        answer.setHeader("Content-Range",
            "bytes " + QByteArray::number(part->first) + '-' + QByteArray::number(part->last) + '/'
                + QByteArray::number(size));
        answer.fileOffset = part->first;
        answer.fileLength = part->last - part->first + 1;
    } else {
        answer.fileLength = size;
    }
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
    return m_server.serverPort();
}

} // namespace vellora::server
