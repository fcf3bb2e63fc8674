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
//   call ──► connectivity probe ──no──► notice "No Internet Connection Available", no value
//              │yes
//              ▼
//            request ──connect time-out──► raises ConnectionTimeoutException
//              │    ──no answer (receive time-out, certificate, refused)──► no value
//              │    ──answer over 64 MiB (or the caller's limit for the undecoded
//              │      listing), or not whole within 5 minutes──► no value
//              │      (a warning on the console says which)
//              ▼
//            status 200 ──► the decoded body
//            other 2xx  ──► no value
//            400 ──► the server's message as a notice; raises (the user stays signed in:
//                    a refused request is an error of that request, not of the code)
//            401 ──► preferences cleared; notice and "/login" after the frame; no value
//            403 / 404 / 500 / other ──► raises the matching AppException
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

    QCoro::Task<std::optional<Json>> callGetApiResponse(QString url) override;
    QCoro::Task<std::optional<Json>> callPostApiResponse(Json data, QString url) override;
    QCoro::Task<std::optional<Json>> callPostApiResponseExplained(
        Json data, QString url, QString *whyNot) override;
    QCoro::Task<std::optional<AnswerBytes>> callPostApiBytesExplained(
        Json data, QString url, QString *whyNot, qint64 maxBodyBytes) override;

    std::optional<qint64> lastRetryAfterSeconds() const override { return m_lastRetryAfter; }

    // The reactions to status 400 (a notice) and 401 (sign-out); body is the refused
    // answer's body.
    void showError(const Json &body);
    void redirectUser(const Json &body);

    // True when an interface other than loopback is up and running.
    static bool hasNetworkConnection();

    // Seams for tests.
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    void setReceiveTimeout(std::chrono::milliseconds timeout) { m_receiveTimeout = timeout; }
    void setRequestDeadline(std::chrono::milliseconds deadline) { m_requestDeadline = deadline; }
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }
    void setConnectivityProbe(std::function<bool()> probe) { m_hasConnection = std::move(probe); }

private:
    struct Exchange;

    QCoro::Task<std::optional<Json>> call(
        QByteArray method, QString url, std::optional<Json> body, QString *whyNot);
    // The exchange of an accepted answer (status 200 with a body), or no value after the
    // reactions and reasons of every other outcome. With decode false a JSON body stays
    // undecoded in Exchange::bytes.
    QCoro::Task<std::optional<Exchange>> accepted(QByteArray method, QString url,
        std::optional<Json> body, QString *whyNot, qint64 maxBodyBytes, bool decode);
    QCoro::Task<Exchange> exchange(
        QByteArray method, QString url, std::optional<Json> body, qint64 maxBodyBytes, bool decode);
    std::optional<Json> handleRefusedAnswer(int status, const Json &body, QString *whyNot);

    static NetworkApiService *_apiServiceInstance;

    std::unique_ptr<QNetworkAccessManager> m_client;
    std::chrono::milliseconds m_connectTimeout = defaultConnectTimeout;
    std::chrono::milliseconds m_receiveTimeout = defaultReceiveTimeout;
    std::chrono::milliseconds m_requestDeadline = defaultRequestDeadline;
    qint64 m_maxBodyBytes = defaultMaxBodyBytes;
    std::optional<qint64> m_lastRetryAfter;
    std::function<bool()> m_hasConnection = &NetworkApiService::hasNetworkConnection;
};

} // namespace vellora
