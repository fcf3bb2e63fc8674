#pragma once

#include "network/base_api_services.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace vellora {

// The client's only way to the portfolio server.
//
//   call ──► connectivity probe ──no──► Offline (the app is told), nothing sent
//              │yes
//              ▼
//            request ──connect time-out──► Timeout
//              │    ──no answer (receive time-out, certificate, refused)──► Connection
//              │    ──answer over 64 MiB (or the caller's limit for the undecoded
//              │      listing), or not whole within 5 minutes──► TooLarge / Timeout
//              │      (a warning on the console says which)
//              ▼
//            status 200 ──► the decoded body
//            other 2xx  ──► Unreadable
//            400 ──► BadRequest; the app is told, with the server's message (the user
//                    stays signed in: a refused request is an error of that request)
//            401 ──► SignedOut; the app is told, and signs the user out
//            403 / 404 / 500 / other ──► Forbidden / NotFound / Server
//
// Every Failure carries the sentence the user is shown. The service shows nothing and
// goes nowhere itself: what the whole client must hear goes to the event handler, which
// the app sets (setEventHandler), before the call ends.
//
// Certificates are verified against the system's roots plus VELLORA_CA_BUNDLE
// (tls_trust.h). Requests carry the access code, so a redirect is followed only within
// the origin (scheme, host and port) the request was sent to.
class NetworkApiService final : public BaseApiServices
{
public:
    static constexpr std::chrono::milliseconds defaultConnectTimeout { 60'000 };
    static constexpr std::chrono::milliseconds defaultReceiveTimeout { 60'000 };
    static constexpr int maxRedirects = 5;
    // Whatever the server does, a request ends: a server that drips its answer a byte
    // at a time never lets the receive time-out fire, and a huge answer would fill the
    // memory before it could be decoded.
    static constexpr std::chrono::milliseconds defaultRequestDeadline { 300'000 };
    static constexpr qint64 defaultMaxBodyBytes = 64 * 1024 * 1024;
    // The listing is read from its text, never as a tree, and the reference server sends
    // about 2.6 KB a project: some 260 MB for 100,000 projects.
    static constexpr qint64 listingMaxBodyBytes = qint64(1) << 30;

    // The one instance of the run, made at its first use.
    static NetworkApiService &instance();

    // Tests make their own instances; the client uses instance().
    NetworkApiService();
    ~NetworkApiService() override;
    Q_DISABLE_COPY_MOVE(NetworkApiService)

    QCoro::Task<Result<JsonAnswer>> callGetApiResponse(QString url) override;
    QCoro::Task<Result<JsonAnswer>> callPostApiResponse(Json data, QString url) override;
    QCoro::Task<Result<AnswerBytes>> callPostApiBytes(
        Json data, QString url, qint64 maxBodyBytes) override;

    std::optional<qint64> lastRetryAfterSeconds() const override { return m_lastRetryAfter; }

    // What the whole client must hear of a call: Offline (nothing was sent), BadRequest
    // (status 400) or SignedOut (status 401), with the refused answer's text field
    // "message" when it has one.
    struct Event
    {
        Failure::Kind kind = Failure::Kind::Offline;
        std::optional<QString> serverMessage;
    };
    using EventHandler = std::function<void(const Event &)>;
    // Called on the user-interface thread before the call that caused the event ends.
    void setEventHandler(EventHandler handler) { m_onEvent = std::move(handler); }

    // True when an interface other than loopback is up and running.
    static bool hasNetworkConnection();

    // Seams for tests.
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    void setReceiveTimeout(std::chrono::milliseconds timeout) { m_receiveTimeout = timeout; }
    void setRequestDeadline(std::chrono::milliseconds deadline) { m_requestDeadline = deadline; }
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }
    void setConnectivityProbe(std::function<bool()> probe) { m_hasConnection = std::move(probe); }

    // One exchange as its steps hand it on (defined with them).
    struct Exchange;

private:
    QCoro::Task<Result<JsonAnswer>> call(QByteArray method, QString url, std::optional<Json> body);
    // The exchange of an accepted answer (status 200 with a body), or the failure of every
    // other outcome, after the event it gives. With decode false a JSON body stays
    // undecoded in Exchange::bytes.
    QCoro::Task<Result<Exchange>> accepted(
        QByteArray method, QString url, std::optional<Json> body, qint64 maxBodyBytes, bool decode);
    // Sends the request, follows redirects within the origin and reads the answer, within
    // the time-outs, the deadline and the size limit.
    QCoro::Task<Exchange> exchange(
        QByteArray method, QString url, std::optional<Json> body, qint64 maxBodyBytes, bool decode);
    Failure refusedAnswer(int status, const Json &body);
    void tell(Failure::Kind kind, std::optional<QString> serverMessage = std::nullopt) const;

    static NetworkApiService *_apiServiceInstance;

    std::unique_ptr<QNetworkAccessManager> m_client;
    std::chrono::milliseconds m_connectTimeout = defaultConnectTimeout;
    std::chrono::milliseconds m_receiveTimeout = defaultReceiveTimeout;
    std::chrono::milliseconds m_requestDeadline = defaultRequestDeadline;
    qint64 m_maxBodyBytes = defaultMaxBodyBytes;
    std::optional<qint64> m_lastRetryAfter;
    std::function<bool()> m_hasConnection = &NetworkApiService::hasNetworkConnection;
    EventHandler m_onEvent;
};

} // namespace vellora
