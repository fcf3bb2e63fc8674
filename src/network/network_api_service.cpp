#include "network/network_api_service.h"

#include "core/errors.h"
#include "network/http_logger.h"
#include "network/json_parser.h"
#include "network/network_logging.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QSslError>
#include <QThreadPool>
#include <QTimer>
#include <limits>

namespace vellora {

namespace {

constexpr qint64 answerReadBufferBytes = 4 * 1024 * 1024;

struct DeleteLater
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

bool isJsonContentType(const QByteArray &header)
{
    const QByteArray mime = header.split(';').value(0).trimmed().toLower();
    return mime == "application/json" || mime == "text/json" || mime.endsWith("+json");
}

std::optional<QString> messageOf(const Json &body)
{
    if (!body.is_object())
        return std::nullopt;
    const auto it = body.find("message");
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    return toQString(it->get_ref<const std::string &>());
}

// The text form of a refused answer's body, for the debug lines; an access code that a
// server echoes is masked here too.
QString bodyText(const Json &body)
{
    if (body.is_string())
        return toQString(body.get_ref<const std::string &>());
    if (body.is_null())
        return {};
    return HttpLogger::maskedJson(body, std::numeric_limits<qsizetype>::max());
}

// What a debug line says of a refused answer: the kind's title followed directly by the
// details.
QString refusedAnswerText(int status, const Json &body)
{
    switch (status) {
    case 400:
        return u"Invalid request"_qs + bodyText(body);
    case 403:
        return u"Forbidden"_qs + bodyText(body);
    case 404:
        return u"Not Found"_qs + bodyText(body);
    case 500:
        return u"Internal Server Error"_qs + bodyText(body);
    default:
        return u"Error During CommunicationError occurred while communicating with server "
               u"with status code "_qs
            + QString::number(status);
    }
}

Failure::Kind kindForStatus(int status)
{
    switch (status) {
    case 400:
        return Failure::Kind::BadRequest;
    case 401:
        return Failure::Kind::SignedOut;
    case 403:
        return Failure::Kind::Forbidden;
    case 404:
        return Failure::Kind::NotFound;
    default:
        return Failure::Kind::Server;
    }
}

// What the user is told when a request brought no usable answer. The sign-in screen
// shows it after its own message, so each is a sentence the user can act on.
QString reasonForStatus(int status, const Json &body)
{
    switch (status) {
    case 400:
        return messageOf(body).value_or(u"The server did not accept the request."_qs);
    case 401:
        return u"The server refused the access code."_qs;
    case 403:
        return u"The server refused access."_qs;
    case 404:
        return u"The server does not know this request; check the server address."_qs;
    case 500:
        return u"The server had an internal error. Please try again later."_qs;
    case 502:
    case 503:
    case 504:
    case 429:
        return u"The server is busy. Please try again later."_qs;
    default:
        return u"The server answered with status "_qs + QString::number(status) + u"."_qs;
    }
}

// Retry-After is either a number of seconds or an HTTP date.
std::optional<qint64> retryAfterSeconds(const QByteArray &header)
{
    const QByteArray text = header.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const qint64 seconds = text.toLongLong(&isNumber);
    if (isNumber)
        return seconds >= 0 ? std::optional<qint64>(seconds) : std::nullopt;
    // HTTP dates name the zone "GMT", which the RFC 2822 reader may not take.
    QString date = QString::fromLatin1(text);
    if (date.endsWith(u" GMT"_qs))
        date = date.chopped(3) + u"+0000"_qs;
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    return qMax<qint64>(0, QDateTime::currentDateTimeUtc().secsTo(at));
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == u"http"_qs ? 80 : 443)
        == b.port(b.scheme() == u"http"_qs ? 80 : 443);
}

// Why an exchange brought no answer, in words the user can act on. The sign-in screen
// shows it after its own message, so each is a sentence.
Failure failureFor(QNetworkReply::NetworkError error, const QList<QSslError> &sslErrors,
    bool timedOut, bool tooLarge, bool redirectRefused)
{
    using Kind = Failure::Kind;
    if (timedOut || error == QNetworkReply::TimeoutError)
        return { u"The server did not answer in time. Please try again later."_qs, Kind::Timeout };
    if (tooLarge)
        return { u"The server's answer is too large to be read."_qs, Kind::TooLarge };
    if (redirectRefused || error == QNetworkReply::InsecureRedirectError
        || error == QNetworkReply::TooManyRedirectsError)
        return { u"The server sent the request on to another address, which was not followed."_qs,
            Kind::Connection };
    switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
        for (const QSslError &sslError : sslErrors) {
            if (sslError.error() == QSslError::HostNameMismatch)
                return { u"The server's certificate is not for this address."_qs,
                    Kind::Connection };
        }
        return { u"The server's certificate is not trusted."_qs, Kind::Connection };
    case QNetworkReply::HostNotFoundError:
        return { u"The server's address could not be found."_qs, Kind::Connection };
    case QNetworkReply::ConnectionRefusedError:
        return { u"The server could not be reached. Please try again later."_qs, Kind::Connection };
    default:
        return { u"The connection to the server failed. Please try again later."_qs,
            Kind::Connection };
    }
}

QString failureKind(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
        return u"bad certificate"_qs;
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return u"redirect refused"_qs;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return u"connection error"_qs;
    default:
        return u"unknown"_qs;
    }
}

// Above this size decoding an answer takes long enough to be felt as a frozen window
// (a 20 MB listing takes a good fraction of a second), so it runs on a worker thread.
constexpr qsizetype decodeOnWorkerBytes = 512 * 1024;

// Held apart from std::expected, which a QCoro task cannot carry with g++ 12.
struct Decoded
{
    std::optional<Json> json;
    QString error;
};

Decoded decodeNow(const QByteArray &bytes)
{
    auto decoded = parseJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!decoded)
        return { std::nullopt, decoded.error() };
    return { std::move(*decoded), {} };
}

QCoro::Task<Decoded> decodeJson(QByteArray bytes)
{
    if (bytes.size() <= decodeOnWorkerBytes)
        co_return decodeNow(bytes);
    auto promise = std::make_shared<QPromise<Decoded>>();
    QFuture<Decoded> decoded = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, bytes = std::move(bytes)] {
        promise->addResult(decodeNow(bytes));
        promise->finish();
    });
    co_return co_await decoded;
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307
        || status == 308;
}

// Watches one exchange, hop by hop: the connect and receive time-outs, the deadline over
// all hops and the size limit, and takes the body as it arrives. The first limit passed
// stops the exchange and is the one reported.
class Transfer final
{
public:
    enum class Stop { None, ConnectTimedOut, ReceiveTimedOut, DeadlinePassed, TooLarge };

    Transfer(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds receiveTimeout,
        std::chrono::milliseconds deadline, qint64 maxBodyBytes)
        : m_connectTimeout(connectTimeout)
        , m_receiveTimeout(receiveTimeout)
        , m_maxBodyBytes(maxBodyBytes)
    {
        for (QTimer *timer : { &m_connectTimer, &m_receiveTimer, &m_deadlineTimer })
            timer->setSingleShot(true);
        m_connectTimer.callOnTimeout([this] { halt(Stop::ConnectTimedOut); });
        m_receiveTimer.callOnTimeout([this] { halt(Stop::ReceiveTimedOut); });
        m_deadlineTimer.callOnTimeout([this] { halt(Stop::DeadlinePassed); });
        m_deadlineTimer.start(deadline);
    }
    Q_DISABLE_COPY_MOVE(Transfer)

    // Connecting ends once TLS is up or the request has gone out; from then on the
    // receive time-out counts the silence between two pieces of the answer.
    void watch(QNetworkReply *reply)
    {
        m_reply = reply;
        m_received = QByteArray();
        for (auto signal : { &QNetworkReply::encrypted, &QNetworkReply::requestSent,
                 &QNetworkReply::metaDataChanged })
            QObject::connect(reply, signal, &m_receiveTimer, [this] { progress(); });
        QObject::connect(reply, &QNetworkReply::uploadProgress, &m_receiveTimer,
            [this](qint64, qint64) { progress(); });
        QObject::connect(reply, &QNetworkReply::downloadProgress, &m_receiveTimer,
            [this](qint64 received, qint64 declared) {
                progress();
                checkSize(received, declared);
            });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_receiveTimer, [this, reply] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            checkSize(0, length.isValid() ? length.toLongLong() : -1);
        });
        QObject::connect(reply, &QNetworkReply::readyRead, &m_receiveTimer, [this] {
            if (!stopped())
                takeArrived();
        });
        QObject::connect(reply, &QNetworkReply::sslErrors, &m_receiveTimer,
            [this](const QList<QSslError> &errors) { m_sslErrors += errors; });
        m_connectTimer.start(m_connectTimeout);
    }

    // The hop's reply has finished.
    void hopEnded()
    {
        m_connectTimer.stop();
        m_receiveTimer.stop();
    }

    // The exchange's last reply has finished.
    void ended()
    {
        m_deadlineTimer.stop();
        // Content the network layer inflated itself is counted only here.
        if (!stopped() && m_received.size() + m_reply->bytesAvailable() > m_maxBodyBytes)
            m_stop = Stop::TooLarge;
    }

    QByteArray takeBody()
    {
        takeArrived();
        return std::exchange(m_received, QByteArray());
    }

    Stop stop() const { return m_stop; }
    bool stopped() const { return m_stop != Stop::None; }
    const QList<QSslError> &sslErrors() const { return m_sslErrors; }

private:
    void halt(Stop why)
    {
        if (m_stop == Stop::None)
            m_stop = why;
        // Aborting emits finished(), which resumes the exchange; queued, so that no timer
        // is destroyed while it is still emitting.
        QMetaObject::invokeMethod(m_reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    }

    void progress()
    {
        if (stopped())
            return;
        m_connectTimer.stop();
        m_receiveTimer.start(m_receiveTimeout);
    }

    // A declared length over the limit ends the request before its body comes; an answer
    // without one is stopped once the bytes received pass the limit.
    void checkSize(qint64 received, qint64 declared)
    {
        if (stopped() || (received <= m_maxBodyBytes && declared <= m_maxBodyBytes))
            return;
        halt(Stop::TooLarge);
    }

    // The body is taken from the reply as it arrives, into one buffer the size the server
    // declared: read at the end, a listing of hundreds of megabytes would be held twice,
    // once in the reply's buffer and once in its copy.
    void takeArrived()
    {
        if (!m_reply)
            return;
        // Counted here as well: the progress signal comes too seldom to stop a fast server
        // near the limit. One byte past it is enough to know.
        const qint64 available
            = qMin(m_reply->bytesAvailable(), m_maxBodyBytes + 1 - qint64(m_received.size()));
        if (available <= 0) {
            if (m_reply->bytesAvailable() > 0)
                halt(Stop::TooLarge);
            return;
        }
        if (m_received.isEmpty()) {
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > available)
                m_received.reserve(qsizetype(length.toLongLong()));
        }
        const qsizetype start = m_received.size();
        m_received.resize(start + qsizetype(available));
        const qint64 read = m_reply->read(m_received.data() + start, available);
        m_received.resize(start + qsizetype(qMax<qint64>(0, read)));
        if (m_received.size() > m_maxBodyBytes)
            halt(Stop::TooLarge);
    }

    const std::chrono::milliseconds m_connectTimeout;
    const std::chrono::milliseconds m_receiveTimeout;
    const qint64 m_maxBodyBytes;
    QTimer m_connectTimer;
    QTimer m_receiveTimer;
    QTimer m_deadlineTimer;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_received;
    QList<QSslError> m_sslErrors;
    Stop m_stop = Stop::None;
};

// The request as it goes out: redirects are followed by the exchange, not by the network
// layer, and no cookies are kept, so that no header goes out beyond the client's own and
// the content type.
QNetworkRequest makeRequest(const QString &url, bool hasBody)
{
    QNetworkRequest request { QUrl(url) };
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (hasBody)
        request.setHeader(
            QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

QNetworkReply *send(QNetworkAccessManager &client, const QByteArray &method,
    const QNetworkRequest &request, const QByteArray &payload)
{
    QNetworkReply *reply = method == "GET" ? client.get(request) : client.post(request, payload);
    // The network waits while the bytes taken are being read; without a bound, a server
    // that declares nothing could fill memory faster than the limit is looked at.
    reply->setReadBufferSize(answerReadBufferBytes);
    // A request with a body can start before the size set above reaches the network
    // thread, which then reads without a bound; set once more when it has been sent.
    QObject::connect(reply, &QNetworkReply::requestSent, reply,
        [reply] { reply->setReadBufferSize(answerReadBufferBytes); });
    return reply;
}

} // namespace

struct NetworkApiService::Exchange
{
    enum class Outcome { Answered, ConnectTimedOut, Failed };

    Outcome outcome = Outcome::Failed;
    int status = 0;
    // The decoded body: JSON for a JSON content type, else a text; null when empty.
    Json body;
    // A JSON body of an accepted answer left undecoded (decode false); body is then null.
    QByteArray bytes;
    // Why a body of a JSON content type did not decode; null when it did.
    QString decodeError;
    // For the debug line, when there is no answer.
    QString failureText;
    // For the user, when there is no answer.
    Failure failure;
    // The server's Retry-After, in seconds from now.
    std::optional<qint64> retryAfterSeconds;
};

namespace {

enum class RedirectEnd { Followed, LeftOrigin, TooMany };

int statusOf(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Where a finished hop sends the request next: nowhere when it brought the answer, to the
// target when the redirect stays within the origin, else nowhere, with the reason.
struct Hop
{
    RedirectEnd end = RedirectEnd::Followed;
    std::optional<QUrl> target;
};

Hop nextHop(const QNetworkReply &reply, const QUrl &origin, const QUrl &current, int redirects)
{
    const QUrl location = reply.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!isRedirectStatus(statusOf(reply)) || !location.isValid())
        return {};
    const QUrl target = current.resolved(location);
    if (!sameOrigin(origin, target)) {
        // The host is named, the path and query are not: they may hold anything.
        qCWarning(lcNetwork).noquote() << u"Redirect from "_qs + origin.toDisplayString()
                + u" to "_qs
                + target.toDisplayString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                    | QUrl::RemoveUserInfo)
                + u" refused: it leaves the server's origin"_qs;
        return { RedirectEnd::LeftOrigin, std::nullopt };
    }
    if (redirects == NetworkApiService::maxRedirects)
        return { RedirectEnd::TooMany, std::nullopt };
    return { RedirectEnd::Followed, target };
}

// As browsers do: 307 and 308 repeat the request as it was, the others fetch the new
// address.
void redirectRequest(int status, const QUrl &target, QByteArray &method, QByteArray &payload,
    QNetworkRequest &request)
{
    if (status != 307 && status != 308 && method != "GET") {
        method = "GET";
        payload.clear();
        request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    }
    request.setUrl(target);
}

using Exchange = NetworkApiService::Exchange;

// Why a finished exchange has no answer, or none when it has one: errors below the
// content range (connection, TLS, our own aborts), proxy errors and redirects not followed
// come without an answer.
std::optional<Exchange> unanswered(const QNetworkReply &reply, const Transfer &transfer,
    RedirectEnd redirect, const HttpLogger::Request &sent, qint64 maxBodyBytes,
    std::chrono::milliseconds deadline)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (!transfer.stopped() && redirect == RedirectEnd::Followed
        && reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
        && (error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied))
        return std::nullopt;

    Exchange result;
    QString kind = failureKind(error);
    QString message = reply.errorString();
    using Stop = Transfer::Stop;
    switch (transfer.stop()) {
    case Stop::ConnectTimedOut:
        result.outcome = Exchange::Outcome::ConnectTimedOut;
        kind = u"connection timeout"_qs;
        message = u"No connection to the server within "_qs
            + QString::number(sent.connectTimeout.count()) + u" ms"_qs;
        break;
    case Stop::ReceiveTimedOut:
        kind = u"receive timeout"_qs;
        message = u"The answer did not arrive within "_qs
            + QString::number(sent.receiveTimeout.count()) + u" ms"_qs;
        break;
    case Stop::DeadlinePassed:
        kind = u"deadline"_qs;
        message = u"The request did not finish within "_qs + QString::number(deadline.count())
            + u" ms"_qs;
        break;
    case Stop::TooLarge:
        kind = u"answer too large"_qs;
        message = u"The answer is larger than "_qs + QString::number(maxBodyBytes) + u" bytes"_qs;
        break;
    case Stop::None:
        if (redirect == RedirectEnd::LeftOrigin) {
            kind = u"redirect refused"_qs;
            message = u"The server redirected the request to another origin"_qs;
        } else if (redirect == RedirectEnd::TooMany) {
            kind = u"redirect refused"_qs;
            message = u"More than "_qs + QString::number(sent.maxRedirects) + u" redirects"_qs;
        }
        break;
    }
    const bool timedOut = transfer.stop() == Stop::ConnectTimedOut
        || transfer.stop() == Stop::ReceiveTimedOut || transfer.stop() == Stop::DeadlinePassed;
    result.failure = failureFor(error, transfer.sslErrors(), timedOut,
        transfer.stop() == Stop::TooLarge, redirect != RedirectEnd::Followed);
    if (transfer.stop() == Stop::DeadlinePassed || transfer.stop() == Stop::TooLarge)
        qCWarning(lcNetwork).noquote()
            << u"Request to "_qs + sent.url.toDisplayString() + u" stopped: "_qs + message;
    HttpLogger::logFailure(sent.url, kind, message);
    result.failureText = kind + u": "_qs + message;
    return result;
}

// The answer of a finished exchange: its status and its body, decoded unless it is an
// accepted JSON answer to be read from its text.
QCoro::Task<Exchange> answerOf(const QNetworkReply &reply, QByteArray bytes, bool decode,
    const QByteArray &method, qint64 elapsedMs)
{
    Exchange result;
    result.outcome = Exchange::Outcome::Answered;
    result.status = statusOf(reply);
    result.retryAfterSeconds = retryAfterSeconds(reply.rawHeader("Retry-After"));
    const qsizetype bodyBytes = bytes.size();
    const bool isAccepted = result.status >= 200 && result.status <= 299;
    if (!bytes.isEmpty()) {
        const bool json
            = isJsonContentType(reply.header(QNetworkRequest::ContentTypeHeader).toByteArray());
        if (json && !decode && isAccepted) {
            result.bytes = std::move(bytes);
        } else if (json) {
            Decoded decoded = co_await decodeJson(bytes);
            if (decoded.json) {
                result.body = std::move(*decoded.json);
            } else {
                result.decodeError = u"The answer is not valid JSON: "_qs + decoded.error;
                result.body = QString::fromUtf8(bytes).toStdString();
            }
        } else {
            result.body = QString::fromUtf8(bytes).toStdString();
        }
    }

    // An undecoded body is logged by its size only.
    const bool logBody = bodyBytes > 0 && result.bytes.isEmpty();
    const HttpLogger::Answer logged { method, reply.url(), result.status,
        reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), elapsedMs,
        logBody ? &result.body : nullptr, bodyBytes };
    if (reply.error() == QNetworkReply::NoError && isAccepted)
        HttpLogger::logAnswer(logged);
    else
        HttpLogger::logRefusedAnswer(logged, u"bad response"_qs);
    co_return result;
}

void logApiError(const QString &text)
{
    qCDebug(lcNetwork).noquote() << u"OnApiError: "_qs + text;
}

} // namespace

NetworkApiService *NetworkApiService::_apiServiceInstance = nullptr;

NetworkApiService &NetworkApiService::instance()
{
    // Kept for the rest of the run on purpose: destroying a network manager during static
    // destruction, after the application object is gone, is not safe.
    if (!_apiServiceInstance)
        _apiServiceInstance = new NetworkApiService();
    return *_apiServiceInstance;
}

NetworkApiService::NetworkApiService()
    : m_client(std::make_unique<QNetworkAccessManager>())
{
}

NetworkApiService::~NetworkApiService() = default;

bool NetworkApiService::hasNetworkConnection()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &networkInterface : interfaces) {
        const auto flags = networkInterface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning)
            && !flags.testFlag(QNetworkInterface::IsLoopBack))
            return true;
    }
    return false;
}

QCoro::Task<Result<JsonAnswer>> NetworkApiService::callGetApiResponse(QString url)
{
    return call("GET", std::move(url), std::nullopt);
}

QCoro::Task<Result<JsonAnswer>> NetworkApiService::callPostApiResponse(Json data, QString url)
{
    return call("POST", std::move(url), std::move(data));
}

QCoro::Task<Result<JsonAnswer>> NetworkApiService::call(
    QByteArray method, QString url, std::optional<Json> body)
{
    Result<Exchange> result = co_await accepted(
        std::move(method), std::move(url), std::move(body), m_maxBodyBytes, true);
    if (!result)
        co_return std::unexpected(std::move(result.error()));
    co_return JsonAnswer { std::move(result->body) };
}

QCoro::Task<Result<AnswerBytes>> NetworkApiService::callPostApiBytes(
    Json data, QString url, qint64 maxBodyBytes)
{
    Result<Exchange> result
        = co_await accepted("POST", std::move(url), std::move(data), maxBodyBytes, false);
    if (!result)
        co_return std::unexpected(std::move(result.error()));
    if (result->body.is_string())
        co_return AnswerBytes { QByteArray::fromStdString(result->body.get<std::string>()), false };
    co_return AnswerBytes { std::move(result->bytes), true };
}

QCoro::Task<Result<NetworkApiService::Exchange>> NetworkApiService::accepted(
    QByteArray method, QString url, std::optional<Json> body, qint64 maxBodyBytes, bool decode)
{
    Exchange result;
    m_lastRetryAfter.reset();
    if (!m_hasConnection()) {
        tell(Failure::Kind::Offline);
        co_return std::unexpected(
            Failure { u"This computer has no network connection."_qs, Failure::Kind::Offline });
    }
    try {
        result = co_await exchange(
            std::move(method), std::move(url), std::move(body), maxBodyBytes, decode);
    } catch (const std::exception &error) {
        // A body that cannot be written as JSON (a text that is not UTF-8), say.
        logApiError(errorText(error));
        co_return std::unexpected(Failure {});
    }

    switch (result.outcome) {
    case Exchange::Outcome::ConnectTimedOut:
        logApiError(u"Connection Timeout Exception"_qs);
        co_return std::unexpected(std::move(result.failure));
    case Exchange::Outcome::Failed:
        logApiError(result.failureText);
        co_return std::unexpected(std::move(result.failure));
    case Exchange::Outcome::Answered:
        break;
    }
    m_lastRetryAfter = result.retryAfterSeconds;

    if (result.status < 200 || result.status > 299)
        co_return std::unexpected(refusedAnswer(result.status, result.body));
    // Other accepted statuses and undecodable bodies are dropped without a notice.
    const Failure unreadable { u"The server's answer could not be read."_qs,
        Failure::Kind::Unreadable };
    if (result.status != 200) {
        logApiError(refusedAnswerText(result.status, {}));
        co_return std::unexpected(unreadable);
    }
    if (!result.decodeError.isNull()) {
        logApiError(result.decodeError);
        co_return std::unexpected(unreadable);
    }
    if (result.body.is_null() && result.bytes.isEmpty())
        co_return std::unexpected(unreadable);
    co_return std::move(result);
}

QCoro::Task<NetworkApiService::Exchange> NetworkApiService::exchange(
    QByteArray method, QString url, std::optional<Json> body, qint64 maxBodyBytes, bool decode)
{
    QNetworkRequest request = makeRequest(url, body.has_value());
    QByteArray payload;
    HttpLogger::Request sent { method, request.url(), {}, m_connectTimeout, m_receiveTimeout,
        maxRedirects, body ? &*body : nullptr };
    if (body) {
        // Member order is the order the caller built; a string that is not UTF-8 raises.
        payload = QByteArray::fromStdString(body->dump());
        sent.headers.append(
            { QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json") });
    }
    HttpLogger::logRequest(sent);

    QElapsedTimer clock;
    clock.start();
    Transfer transfer(m_connectTimeout, m_receiveTimeout, m_requestDeadline, maxBodyBytes);
    std::unique_ptr<QNetworkReply, DeleteLater> reply;
    const QUrl origin = request.url();
    RedirectEnd redirect = RedirectEnd::Followed;
    for (int redirects = 0;; ++redirects) {
        reply.reset(send(*m_client, method, request, payload));
        transfer.watch(reply.get());
        co_await reply.get();
        transfer.hopEnded();
        if (transfer.stopped())
            break;
        const Hop hop = nextHop(*reply, origin, request.url(), redirects);
        redirect = hop.end;
        if (!hop.target)
            break;
        redirectRequest(statusOf(*reply), *hop.target, method, payload, request);
    }
    transfer.ended();

    sent.url = request.url();
    if (std::optional<Exchange> failed
        = unanswered(*reply, transfer, redirect, sent, maxBodyBytes, m_requestDeadline))
        co_return std::move(*failed);
    co_return co_await answerOf(*reply, transfer.takeBody(), decode, method, clock.elapsed());
}

Failure NetworkApiService::refusedAnswer(int status, const Json &body)
{
    logApiError(refusedAnswerText(status, body));
    const Failure::Kind kind = kindForStatus(status);
    // A request the server could not take (a link to a project it no longer has, say) is
    // an error of that request: the access code was not refused, so the user stays
    // signed in and keeps it. A refused code signs the user out.
    if (kind == Failure::Kind::BadRequest || kind == Failure::Kind::SignedOut)
        tell(kind, messageOf(body));
    return { reasonForStatus(status, body), kind };
}

void NetworkApiService::tell(Failure::Kind kind, std::optional<QString> serverMessage) const
{
    if (m_onEvent)
        m_onEvent(Event { kind, std::move(serverMessage) });
}

} // namespace vellora
