#include "network/network_api_service.h"

#include "core/errors.h"
#include "core/navigation.h"
#include "local_store/preference_utils.h"
#include "network/app_exception.h"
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

const QString loginRoute = u"/login"_qs;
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

// The text form of a refused answer's body, for the AppException messages. The messages
// end up in debug lines, so an access code that a server echoes is masked here too.
QString bodyText(const Json &body)
{
    if (body.is_string())
        return toQString(body.get_ref<const std::string &>());
    if (body.is_null())
        return {};
    return HttpLogger::maskedJson(body, std::numeric_limits<qsizetype>::max());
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

QString reasonForFailure(QNetworkReply::NetworkError error, const QList<QSslError> &sslErrors,
    bool timedOut, bool tooLarge, bool redirectRefused)
{
    if (timedOut || error == QNetworkReply::TimeoutError)
        return u"The server did not answer in time. Please try again later."_qs;
    if (tooLarge)
        return u"The server's answer is too large to be read."_qs;
    if (redirectRefused || error == QNetworkReply::InsecureRedirectError
        || error == QNetworkReply::TooManyRedirectsError)
        return u"The server sent the request on to another address, which was not followed."_qs;
    switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
        for (const QSslError &sslError : sslErrors) {
            if (sslError.error() == QSslError::HostNameMismatch)
                return u"The server's certificate is not for this address."_qs;
        }
        return u"The server's certificate is not trusted."_qs;
    case QNetworkReply::HostNotFoundError:
        return u"The server's address could not be found."_qs;
    case QNetworkReply::ConnectionRefusedError:
        return u"The server could not be reached. Please try again later."_qs;
    default:
        return u"The connection to the server failed. Please try again later."_qs;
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
    // A JSON content type whose body did not decode.
    std::optional<QString> decodeError;
    QString failure;
    // For the user, when there is no answer.
    QString reason;
    // The server's Retry-After, in seconds from now.
    std::optional<qint64> retryAfterSeconds;
};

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

QCoro::Task<std::optional<Json>> NetworkApiService::callGetApiResponse(QString url)
{
    return call("GET", std::move(url), std::nullopt, nullptr);
}

QCoro::Task<std::optional<Json>> NetworkApiService::callPostApiResponse(Json data, QString url)
{
    return call("POST", std::move(url), std::move(data), nullptr);
}

QCoro::Task<std::optional<Json>> NetworkApiService::callPostApiResponseExplained(
    Json data, QString url, QString *whyNot)
{
    return call("POST", std::move(url), std::move(data), whyNot);
}

QCoro::Task<std::optional<Json>> NetworkApiService::call(
    QByteArray method, QString url, std::optional<Json> body, QString *whyNot)
{
    std::optional<Exchange> result = co_await accepted(
        std::move(method), std::move(url), std::move(body), whyNot, m_maxBodyBytes, true);
    if (!result)
        co_return std::nullopt;
    co_return std::move(result->body);
}

QCoro::Task<std::optional<AnswerBytes>> NetworkApiService::callPostApiBytesExplained(
    Json data, QString url, QString *whyNot, qint64 maxBodyBytes)
{
    std::optional<Exchange> result
        = co_await accepted("POST", std::move(url), std::move(data), whyNot, maxBodyBytes, false);
    if (!result)
        co_return std::nullopt;
    if (result->body.is_string())
        co_return AnswerBytes { QByteArray::fromStdString(result->body.get<std::string>()), false };
    co_return AnswerBytes { std::move(result->bytes), true };
}

QCoro::Task<std::optional<NetworkApiService::Exchange>> NetworkApiService::accepted(
    QByteArray method, QString url, std::optional<Json> body, QString *whyNot, qint64 maxBodyBytes,
    bool decode)
{
    const auto explain = [whyNot](const QString &reason) {
        if (whyNot)
            *whyNot = reason;
    };
    Exchange result;
    m_lastRetryAfter.reset();
    try {
        if (!m_hasConnection()) {
            explain(u"This computer has no network connection."_qs);
            showSnackBar(currentContext(), u"No Internet Connection Available"_qs);
            co_return std::nullopt;
        }
        result = co_await exchange(
            std::move(method), std::move(url), std::move(body), maxBodyBytes, decode);
    } catch (const std::exception &error) {
        qCDebug(lcNetwork).noquote() << u"OnApiError: "_qs + errorText(error);
        co_return std::nullopt;
    }

    switch (result.outcome) {
    case Exchange::Outcome::ConnectTimedOut:
        explain(u"The server did not answer in time. Please try again later."_qs);
        throw ConnectionTimeoutException();
    case Exchange::Outcome::Failed:
        explain(result.reason);
        qCDebug(lcNetwork).noquote() << u"OnApiError: "_qs + result.failure;
        co_return std::nullopt;
    case Exchange::Outcome::Answered:
        break;
    }
    m_lastRetryAfter = result.retryAfterSeconds;

    if (result.status >= 200 && result.status <= 299) {
        // Other accepted statuses and undecodable bodies are dropped without a notice.
        const bool empty = result.body.is_null() && result.bytes.isEmpty();
        if (result.status != 200 || result.decodeError || empty)
            explain(u"The server's answer could not be read."_qs);
        if (result.status != 200) {
            qCDebug(lcNetwork).noquote()
                << u"OnApiError: "_qs + FetchDataException::forStatus(result.status).toString();
            co_return std::nullopt;
        }
        if (result.decodeError) {
            qCDebug(lcNetwork).noquote() << u"OnApiError: "_qs + *result.decodeError;
            co_return std::nullopt;
        }
        if (empty)
            co_return std::nullopt;
        co_return std::move(result);
    }
    handleRefusedAnswer(result.status, result.body, whyNot);
    co_return std::nullopt;
}

QCoro::Task<NetworkApiService::Exchange> NetworkApiService::exchange(
    QByteArray method, QString url, std::optional<Json> body, qint64 maxBodyBytes, bool decode)
{
    QNetworkRequest request { QUrl(url) };
    // Redirects are followed here, not by the network layer: the body carries the access
    // code, so it goes to no other origin (scheme, host and port) than the one it was
    // addressed to.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The server works without cookies; keeping none means no header beyond the client's
    // own and the content type.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    QByteArray payload;
    QList<QPair<QByteArray, QByteArray>> headers;
    if (body) {
        // Member order is the order the caller built; a string that is not UTF-8 raises.
        payload = QByteArray::fromStdString(body->dump());
        request.setHeader(
            QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        headers.append(
            { QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json") });
    }
    HttpLogger::logRequest({ method, request.url(), headers, m_connectTimeout, m_receiveTimeout,
        maxRedirects, body ? &*body : nullptr });

    QElapsedTimer clock;
    clock.start();
    const QUrl origin = request.url();

    // Connecting ends once TLS is up or the request has gone out; from then on the
    // receive time-out counts the silence between two pieces of the answer. The deadline
    // counts the whole exchange, redirects included.
    QTimer connectTimer;
    QTimer receiveTimer;
    connectTimer.setSingleShot(true);
    receiveTimer.setSingleShot(true);
    QTimer deadlineTimer;
    deadlineTimer.setSingleShot(true);
    bool connectTimedOut = false;
    bool receiveTimedOut = false;
    bool deadlinePassed = false;
    bool tooLarge = false;
    bool redirectRefused = false;
    bool tooManyRedirects = false;
    QList<QSslError> sslErrors;
    std::unique_ptr<QNetworkReply, DeleteLater> reply;
    QPointer<QNetworkReply> guarded;
    // Aborting emits finished(), which resumes this coroutine; queue it so that the timer
    // is not destroyed while it is still emitting.
    const auto abort = [&guarded] {
        QMetaObject::invokeMethod(guarded.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    };
    connectTimer.callOnTimeout([&connectTimedOut, abort] {
        connectTimedOut = true;
        abort();
    });
    receiveTimer.callOnTimeout([&receiveTimedOut, abort] {
        receiveTimedOut = true;
        abort();
    });
    deadlineTimer.callOnTimeout([&deadlinePassed, abort] {
        deadlinePassed = true;
        abort();
    });
    const auto stopped
        = [&] { return connectTimedOut || receiveTimedOut || deadlinePassed || tooLarge; };
    const auto progress = [&, this] {
        if (stopped())
            return;
        connectTimer.stop();
        receiveTimer.start(m_receiveTimeout);
    };
    // A declared length over the cap ends the request before its body comes; an answer
    // without one is stopped once the bytes received pass the cap.
    const auto checkSize = [&](qint64 received, qint64 declared) {
        if (stopped() || (received <= maxBodyBytes && declared <= maxBodyBytes))
            return;
        tooLarge = true;
        abort();
    };
    deadlineTimer.start(m_requestDeadline);

    // The body is taken from the reply as it arrives, into one buffer the size the server
    // declared: read at the end, a listing of hundreds of megabytes would be held twice,
    // once in the reply's buffer and once in its copy.
    QByteArray received;
    const auto takeArrived = [&received, &guarded, &tooLarge, maxBodyBytes, abort] {
        if (!guarded)
            return;
        // Counted here as well: the progress signal comes too seldom to stop a fast server
        // near the cap. One byte past it is enough to know.
        const qint64 available
            = qMin(guarded->bytesAvailable(), maxBodyBytes + 1 - qint64(received.size()));
        if (available <= 0) {
            if (guarded->bytesAvailable() > 0) {
                tooLarge = true;
                abort();
            }
            return;
        }
        if (received.isEmpty()) {
            const QVariant length = guarded->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > available)
                received.reserve(qsizetype(length.toLongLong()));
        }
        const qsizetype start = received.size();
        received.resize(start + qsizetype(available));
        const qint64 read = guarded->read(received.data() + start, available);
        received.resize(start + qsizetype(qMax<qint64>(0, read)));
        if (received.size() > maxBodyBytes) {
            tooLarge = true;
            abort();
        }
    };

    for (int redirects = 0;; ++redirects) {
        reply.reset(method == "GET" ? m_client->get(request) : m_client->post(request, payload));
        // The network waits while the bytes taken are being read; without a bound, a server
        // that declares nothing could fill memory faster than the cap below is looked at.
        reply->setReadBufferSize(answerReadBufferBytes);
        // A request with a body can start before the size set above reaches the network
        // thread, which then reads without a bound; set once more when it has been sent.
        QObject::connect(reply.get(), &QNetworkReply::requestSent, reply.get(),
            [reply = reply.get()] { reply->setReadBufferSize(answerReadBufferBytes); });
        guarded = reply.get();
        received = QByteArray();
        QObject::connect(reply.get(), &QNetworkReply::encrypted, &receiveTimer, progress);
        QObject::connect(reply.get(), &QNetworkReply::requestSent, &receiveTimer, progress);
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &receiveTimer, progress);
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &receiveTimer, progress);
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &receiveTimer, progress);
        QObject::connect(
            reply.get(), &QNetworkReply::metaDataChanged, &receiveTimer, [&, reply = reply.get()] {
                const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                checkSize(0, length.isValid() ? length.toLongLong() : -1);
            });
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &receiveTimer, checkSize);
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &receiveTimer, [&] {
            if (!stopped())
                takeArrived();
        });
        QObject::connect(reply.get(), &QNetworkReply::sslErrors, &receiveTimer,
            [&sslErrors](const QList<QSslError> &errors) { sslErrors += errors; });
        connectTimer.start(m_connectTimeout);

        co_await reply.get();
        connectTimer.stop();
        receiveTimer.stop();

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        const bool isRedirect = status == 301 || status == 302 || status == 303 || status == 305
            || status == 307 || status == 308;
        if (stopped() || !isRedirect || !location.isValid())
            break;
        const QUrl target = request.url().resolved(location);
        if (!sameOrigin(origin, target)) {
            // The host is named, the path and query are not: they may hold anything.
            qCWarning(lcNetwork).noquote() << u"Redirect from "_qs + origin.toDisplayString()
                    + u" to "_qs
                    + target.toDisplayString(QUrl::RemovePath | QUrl::RemoveQuery
                        | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                    + u" refused: it leaves the server's origin"_qs;
            redirectRefused = true;
            break;
        }
        if (redirects == maxRedirects) {
            tooManyRedirects = true;
            break;
        }
        // As browsers do: 307 and 308 repeat the request as it was, the others fetch the
        // new address.
        if (status != 307 && status != 308 && method != "GET") {
            method = "GET";
            payload.clear();
            request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
        }
        request.setUrl(target);
    }
    deadlineTimer.stop();
    // Content the network layer inflated itself is counted only here.
    if (!stopped() && received.size() + reply->bytesAvailable() > maxBodyBytes)
        tooLarge = true;

    Exchange result;
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors below the content range (connection, TLS, our own aborts), proxy errors and
    // redirects not followed come without an answer.
    const bool answered = !stopped() && !redirectRefused && !tooManyRedirects
        && statusAttribute.isValid()
        && (error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied);
    if (!answered) {
        QString kind = failureKind(error);
        QString message = reply->errorString();
        if (connectTimedOut) {
            result.outcome = Exchange::Outcome::ConnectTimedOut;
            kind = u"connection timeout"_qs;
            message = u"No connection to the server within "_qs
                + QString::number(m_connectTimeout.count()) + u" ms"_qs;
        } else if (receiveTimedOut) {
            kind = u"receive timeout"_qs;
            message = u"The answer did not arrive within "_qs
                + QString::number(m_receiveTimeout.count()) + u" ms"_qs;
        } else if (deadlinePassed) {
            kind = u"deadline"_qs;
            message = u"The request did not finish within "_qs
                + QString::number(m_requestDeadline.count()) + u" ms"_qs;
        } else if (tooLarge) {
            kind = u"answer too large"_qs;
            message
                = u"The answer is larger than "_qs + QString::number(maxBodyBytes) + u" bytes"_qs;
        } else if (redirectRefused) {
            kind = u"redirect refused"_qs;
            message = u"The server redirected the request to another origin"_qs;
        } else if (tooManyRedirects) {
            kind = u"redirect refused"_qs;
            message = u"More than "_qs + QString::number(maxRedirects) + u" redirects"_qs;
        }
        result.reason = reasonForFailure(error, sslErrors,
            connectTimedOut || receiveTimedOut || deadlinePassed, tooLarge,
            redirectRefused || tooManyRedirects);
        if (deadlinePassed || tooLarge)
            qCWarning(lcNetwork).noquote()
                << u"Request to "_qs + request.url().toDisplayString() + u" stopped: "_qs + message;
        HttpLogger::logFailure(request.url(), kind, message);
        result.failure = kind + u": "_qs + message;
        co_return result;
    }

    result.outcome = Exchange::Outcome::Answered;
    result.status = statusAttribute.toInt();
    result.retryAfterSeconds = retryAfterSeconds(reply->rawHeader("Retry-After"));
    takeArrived();
    QByteArray bytes = std::move(received);
    const qsizetype bodyBytes = bytes.size();
    const bool isAccepted = result.status >= 200 && result.status <= 299;
    if (!bytes.isEmpty()) {
        const bool json
            = isJsonContentType(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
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
    const HttpLogger::Answer logged { method, reply->url(), result.status,
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), clock.elapsed(),
        logBody ? &result.body : nullptr, bodyBytes };
    if (error == QNetworkReply::NoError && isAccepted)
        HttpLogger::logAnswer(logged);
    else
        HttpLogger::logRefusedAnswer(logged, u"bad response"_qs);
    co_return result;
}

std::optional<Json> NetworkApiService::handleRefusedAnswer(
    int status, const Json &body, QString *whyNot)
{
    if (whyNot)
        *whyNot = reasonForStatus(status, body);
    switch (status) {
    case 400:
        showError(body);
        throw BadRequestException(bodyText(body));
    case 401:
        redirectUser(body);
        return std::nullopt;
    case 403:
        throw ForbiddenException(bodyText(body));
    case 404:
        throw NotFoundException(bodyText(body));
    case 500:
        throw InternalServerError(bodyText(body));
    default:
        throw FetchDataException::forStatus(status);
    }
}

void NetworkApiService::showError(const Json &body)
{
    // A request the server could not take (a link to a project it no longer has, say) is
    // an error of that request: the access code was not refused, so the user stays
    // signed in and keeps it.
    Navigator *navigator = navigatorKey().currentState();
    if (!navigator)
        return;
    if (const auto message = messageOf(body))
        showSnackBar(navigator, *message);
}

void NetworkApiService::redirectUser(const Json &body)
{
    PreferenceUtils::clearPreferences();
    Navigator *navigator = navigatorKey().currentState();
    if (!navigator)
        return;
    // The code and preferences are gone whatever the body says, so the user goes to sign-in
    // also when the server gave no message: left on the grid, the next start would show
    // the sign-in screen without a word why.
    const QString text = messageOf(body).value_or(
        u"The server no longer accepts this access code. Please sign in again."_qs);
    afterCurrentFrame(navigator, [navigator, text] {
        showSnackBar(navigator, text);
        navigator->go(loginRoute);
    });
}

} // namespace vellora
