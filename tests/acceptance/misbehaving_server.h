#pragma once

// An HTTPS server that stands in for the portfolio server and answers its listing
// requests as it is told: well, with garbage, cut short, too large, never, or by dying in
// the middle. It runs on a thread of its own, so that it serves while the test waits on
// the client without an event loop.

#include "support/test_ca.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>
#include <atomic>

namespace vellora::test {

class MisbehavingServer final : public QThread
{
public:
    enum class Answer {
        Good, // the listing given to setListing
        HttpGarbage, // bytes that are not HTTP at all
        JsonGarbage, // a 200 answer whose JSON body is garbage
        Truncated, // a Content-Length longer than the body sent, then the connection closes
        Huge, // a valid listing of about 20 MB
        Silent, // reads the request and never answers
        DiesMidAnswer, // sends half an answer, then drops every connection and stops listening
    };

    explicit MisbehavingServer(TestCertificateAuthority::Leaf certificate);
    ~MisbehavingServer() override;

    // Listens on a free loopback port; false when it cannot.
    bool listen();
    QString baseUrl() const;

    void setListing(const QByteArray &body);
    // The answers to the next listing requests, in order; the last one stays for all that
    // follow. Starts listening again after DiesMidAnswer.
    void setAnswers(const QList<Answer> &answers);
    // Listing requests read since the last setAnswers.
    int requests() const { return m_requests.load(); }

protected:
    void run() override;

private:
    friend class MisbehavingConnection;
    Answer nextAnswer();
    QByteArray listing() const;
    QByteArray hugeListing() const;

    TestCertificateAuthority::Leaf m_certificate;
    mutable QMutex m_mutex;
    QByteArray m_listing;
    mutable QByteArray m_hugeListing;
    QList<Answer> m_answers { Answer::Good };
    std::atomic<int> m_requests = 0;
    std::atomic<int> m_port = 0;
    std::atomic<bool> m_relisten = false;
};

} // namespace vellora::test
