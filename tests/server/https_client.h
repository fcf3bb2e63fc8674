/*
 * Sends one HTTPS request at a time for a test and waits for the answer, which comes back as a
 * plain Reply value. request() does the work and post() wraps it for JSON bodies. Call setBase()
 * before using bare paths.
 */
#pragma once

#include "base/json.h"
#include "support/test_ca.h"

#include <QDebug>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <utility>

namespace vellora::test {

// One answer of the reference server, with its JSON when the body is JSON.
struct Reply
{
    // Stays 0 when no HTTP answer arrived, for example after a failed TLS handshake or a timeout.
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    Json json;
    QList<QNetworkReply::RawHeaderPair> headers;

    // Returns the first match; a missing header and an empty one look the same.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Requests to a reference server over HTTPS that trust only the test authority.
class HttpsClient final
{
public:
    // The authority is kept by reference and must outlive the client.
    explicit HttpsClient(const TestCertificateAuthority &ca)
        : m_ca(ca)
    {
    }
    Q_DISABLE_COPY_MOVE(HttpsClient)

    // Where paths go; a full https:// address is taken as it is.
    void setBase(const QString &base) { m_base = base; }

    Reply request(const QByteArray &method, const QString &pathOrUrl, const QByteArray &body = {},
        const Headers &headers = {})
    {
        const QUrl url(pathOrUrl.startsWith(u"https://"_qs) ? pathOrUrl : m_base + pathOrUrl);
        QNetworkRequest request(url);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the default authorities instead of adding to them, so certificates from public
        // ones are refused.
        tls.setCaCertificates(m_ca.caCertificates());
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        // Any method other than GET is sent as POST, and a GET drops the body.
        QNetworkReply *reply
            = method == "GET" ? m_network.get(request) : m_network.post(request, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // wait() runs the event loop that drives the transfer, for at most 30 seconds.
        if (!reply->isFinished())
            finished.wait(30000);
        Reply result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        // The final false turns exceptions off, so a body that is not JSON gives a discarded
        // value.
        result.json = Json::parse(result.body.begin(), result.body.end(), nullptr, false);
        result.headers = reply->rawHeaderPairs();
        if (result.status == 0)
            qWarning() << "no answer from" << url << reply->errorString();
        reply->deleteLater();
        return result;
    }

    Reply post(const QString &path, const Json &body)
    {
        return request("POST", path, QByteArray::fromStdString(body.dump()));
    }

private:
    const TestCertificateAuthority &m_ca;
    QString m_base;
    QNetworkAccessManager m_network;
};

} // namespace vellora::test
