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
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <limits>

namespace vellora {

namespace {

const QString loginRoute = u"/login"_qs;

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
    // A JSON content type whose body did not decode.
    std::optional<QString> decodeError;
    QString failure;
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
    return call("GET", std::move(url), std::nullopt);
}

QCoro::Task<std::optional<Json>> NetworkApiService::callPostApiResponse(Json data, QString url)
{
    return call("POST", std::move(url), std::move(data));
}

QCoro::Task<std::optional<Json>> NetworkApiService::call(
    QByteArray method, QString url, std::optional<Json> body)
{
    Exchange result;
    try {
        if (!m_hasConnection()) {
            showSnackBar(currentContext(), u"No Internet Connection Available"_qs);
            co_return std::nullopt;
        }
        result = co_await exchange(std::move(method), std::move(url), std::move(body));
    } catch (const std::exception &error) {
        qCDebug(lcNetwork).noquote() << u"OnApiError: "_qs + errorText(error);
        co_return std::nullopt;
    }

    switch (result.outcome) {
    case Exchange::Outcome::ConnectTimedOut:
        throw ConnectionTimeoutException();
    case Exchange::Outcome::Failed:
        qCDebug(lcNetwork).noquote() << u"OnApiError: "_qs + result.failure;
        co_return std::nullopt;
    case Exchange::Outcome::Answered:
        break;
    }

    if (result.status >= 200 && result.status <= 299) {
        // Other accepted statuses and undecodable bodies are dropped without a word to the
        // user.
        if (result.status != 200) {
            qCDebug(lcNetwork).noquote()
                << u"OnApiError: "_qs + FetchDataException::forStatus(result.status).toString();
            co_return std::nullopt;
        }
        if (result.decodeError) {
            qCDebug(lcNetwork).noquote() << u"OnApiError: "_qs + *result.decodeError;
            co_return std::nullopt;
        }
        if (result.body.is_null())
            co_return std::nullopt;
        co_return std::move(result.body);
    }
    co_return handleRefusedAnswer(result.status, result.body);
}

QCoro::Task<NetworkApiService::Exchange> NetworkApiService::exchange(
    QByteArray method, QString url, std::optional<Json> body)
{
    QNetworkRequest request { QUrl(url) };
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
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
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        method == "GET" ? m_client->get(request) : m_client->post(request, payload));

    // Connecting ends once TLS is up or the request has gone out; from then on the
    // receive time-out counts the silence between two pieces of the answer.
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
    QPointer<QNetworkReply> guarded(reply.get());
    // Aborting emits finished(), which resumes this coroutine; queue it so that the timer
    // is not destroyed while it is still emitting.
    const auto abort = [guarded] {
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
    const auto checkSize = [&, this](qint64 received, qint64 declared) {
        if (stopped() || (received <= m_maxBodyBytes && declared <= m_maxBodyBytes))
            return;
        tooLarge = true;
        abort();
    };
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
    connectTimer.start(m_connectTimeout);
    deadlineTimer.start(m_requestDeadline);

    co_await reply.get();
    connectTimer.stop();
    receiveTimer.stop();
    deadlineTimer.stop();
    // Content the network layer inflated itself is counted only here.
    if (!stopped() && reply->bytesAvailable() > m_maxBodyBytes)
        tooLarge = true;

    Exchange result;
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors below the content range (connection, TLS, redirects, our own aborts) and
    // proxy errors come without an answer.
    const bool answered = !stopped() && statusAttribute.isValid()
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
                = u"The answer is larger than "_qs + QString::number(m_maxBodyBytes) + u" bytes"_qs;
        }
        if (deadlinePassed || tooLarge)
            qCWarning(lcNetwork).noquote()
                << u"Request to "_qs + request.url().toDisplayString() + u" stopped: "_qs + message;
        HttpLogger::logFailure(request.url(), kind, message);
        result.failure = kind + u": "_qs + message;
        co_return result;
    }

    result.outcome = Exchange::Outcome::Answered;
    result.status = statusAttribute.toInt();
    const QByteArray bytes = reply->readAll();
    if (!bytes.isEmpty()) {
        if (isJsonContentType(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray())) {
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

    const HttpLogger::Answer logged { method, reply->url(), result.status,
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), clock.elapsed(),
        bytes.isEmpty() ? nullptr : &result.body, bytes.size() };
    if (error == QNetworkReply::NoError && result.status >= 200 && result.status <= 299)
        HttpLogger::logAnswer(logged);
    else
        HttpLogger::logRefusedAnswer(logged, u"bad response"_qs);
    co_return result;
}

std::optional<Json> NetworkApiService::handleRefusedAnswer(int status, const Json &body)
{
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
    PreferenceUtils::clearPreferences();
    Navigator *navigator = navigatorKey().currentState();
    if (!navigator)
        return;
    // Without a message there is nothing to tell, and the user stays where they are.
    const auto message = messageOf(body);
    if (!message)
        return;
    showSnackBar(navigator, *message);
    afterCurrentFrame(navigator, [navigator] { navigator->go(loginRoute); });
}

void NetworkApiService::redirectUser(const Json &body)
{
    PreferenceUtils::clearPreferences();
    Navigator *navigator = navigatorKey().currentState();
    if (!navigator)
        return;
    const auto message = messageOf(body);
    if (!message)
        return;
    afterCurrentFrame(navigator, [navigator, text = *message] {
        showSnackBar(navigator, text);
        navigator->go(loginRoute);
    });
}

} // namespace vellora
