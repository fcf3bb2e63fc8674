/*
 * Presents a media file on a web server as a seekable device whose reads never wait, by holding a
 * sliding stretch of the file in memory. open() sends the first request, the headers settle the
 * total size and whether ranges work, and onData() moves bytes from the reply into m_buffer and
 * announces them. readData() copies out of that stretch and queues another onData() when it runs
 * low. A seek outside it either waits for the running download or starts a new request. A failed
 * request or unusable answer ends in fail(), after which reads return -1.
 */
#include "feature/portfolio/presentation/details/network_media_device.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <cstring>

Q_LOGGING_CATEGORY(lcMedia, "vellora.details.media")

namespace vellora {

NetworkMediaDevice::NetworkMediaDevice(
    const QUrl &url, QNetworkAccessManager *network, QObject *parent)
    : QIODevice(parent)
    , m_url(url)
    , m_network(network)
{
}

NetworkMediaDevice::~NetworkMediaDevice()
{
    if (m_reply) {
        // Disconnecting comes first because abort() emits finished() at once, which would
        // otherwise run onFinished() on an object being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

bool NetworkMediaDevice::open(OpenMode mode)
{
    if ((mode & WriteOnly) || !m_network)
        return false;
    const QString scheme = m_url.scheme();
    if (!m_url.isValid() || (scheme != u"https" && scheme != u"http") || m_url.host().isEmpty())
        return false;
    // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, which
    // bytesAvailable() here would not count.
    if (!QIODevice::open(ReadOnly | Unbuffered))
        return false;
    request(0);
    return true;
}

void NetworkMediaDevice::close()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    QIODevice::close();
}

// Replaces any running download. The held stretch becomes empty at from, so nothing is readable
// until data arrives, and clearing m_headersSeen makes the new answer's status get checked afresh.
void NetworkMediaDevice::request(qint64 from)
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    m_start = from;
    m_buffer.clear();
    m_headersSeen = false;
    QNetworkRequest request(m_url);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The range has no end, so one request can stream to the end of the file: from 1000 sends
    // "bytes=1000-".
    request.setRawHeader("Range", "bytes=" + QByteArray::number(from) + '-');
    // Media is already compressed; an encoded answer would break byte offsets.
    request.setRawHeader("Accept-Encoding", "identity");
    ++m_requests;
    m_reply = m_network->get(request);
    m_reply->setReadBufferSize(256 * 1024);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &NetworkMediaDevice::onHeaders);
    connect(m_reply, &QNetworkReply::readyRead, this, &NetworkMediaDevice::onData);
    connect(m_reply, &QNetworkReply::finished, this, &NetworkMediaDevice::onFinished);
}

// Called both by the signal and by onData(); m_headersSeen lets only one call per request do the
// work. A status of 0 means no status line has been taken in yet, so the flag stays clear for a
// later call.
void NetworkMediaDevice::onHeaders()
{
    if (!m_reply || m_headersSeen)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        return;
    m_headersSeen = true;
    if (status == 206) {
        // "bytes <first>-<last>/<total>"
        static const QRegularExpression range(QStringLiteral(R"(^bytes\s+(\d+)-(\d+)/(\d+)$)"));
        const auto match
            = range.match(QString::fromLatin1(m_reply->rawHeader("Content-Range")).trimmed());
        // Bytes are filed by offset from m_start, so the answer must begin exactly there. For
        // m_start 1000, "bytes 1000-4999/5000" is accepted and sets the total to 5000; an unknown
        // total written as "*" does not match and fails.
        if (!match.hasMatch() || match.captured(1).toLongLong() != m_start) {
            fail(QStringLiteral("unexpected range in the answer for ") + m_url.toDisplayString());
            return;
        }
        m_ranges = true;
        m_total = match.captured(3).toLongLong();
    } else if (status == 200) {
        if (m_start != 0) {
            // A server that forgot ranges between two requests: start over from the top.
            m_ranges = false;
            m_start = 0;
            m_buffer.clear();
        }
        // atEnd() and size() rest on m_total, so an answer without a length cannot be used.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid()) {
            fail(QStringLiteral("no length in the answer for ") + m_url.toDisplayString());
            return;
        }
        m_total = length.toLongLong();
    } else {
        fail(QStringLiteral("HTTP status %1 for %2").arg(status).arg(m_url.toDisplayString()));
        return;
    }
    // Emitted for the first good answer only; requests made by later seeks do not repeat it.
    if (!m_ready) {
        m_ready = true;
        emit ready();
    }
}

void NetworkMediaDevice::onData()
{
    if (!m_reply)
        return;
    onHeaders();
    if (m_failed || !m_reply)
        return;
    // Reading only as far ahead as needed lets the network pause on a long video: the
    // reply's own buffer is small, so TCP holds the rest back.
    const qint64 ahead = heldEnd() - pos();
    // When the reader waits beyond the held bytes, ahead is negative and the allowance grows by
    // that gap, so the download can reach the reader.
    if (ahead < maxAhead)
        m_buffer += m_reply->read(maxAhead - ahead);
    // Streaming with ranges keeps only a stretch behind the reader; a seek further back
    // asks the server again.
    const qint64 behind = pos() - m_start;
    // Trimming starts above 8 MiB and cuts back to 4 MiB, so the buffer is not shifted on every
    // read. With 9 MiB behind, 5 MiB go and m_start moves up by the same amount. Without ranges
    // nothing is dropped.
    if (m_ranges && behind > 2 * keepBehind) {
        const qint64 drop = behind - keepBehind;
        m_buffer.remove(0, drop);
        m_start += drop;
    }
    // A finished reply may still hold unread bytes, so it is let go only once drained. A null
    // m_reply then tells seek() and readData() that no download is running.
    if (m_reply->isFinished() && m_reply->bytesAvailable() == 0) {
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    if ((pos() >= m_start && pos() < heldEnd()) || atEnd())
        emit readyRead();
}

void NetworkMediaDevice::onFinished()
{
    if (!m_reply)
        return;
    if (m_reply->error() != QNetworkReply::NoError) {
        // Any TLS problem ends here: certificate errors are never ignored.
        fail(m_reply->errorString());
        return;
    }
    onData();
}

void NetworkMediaDevice::fail(const QString &error)
{
    if (m_failed)
        return;
    m_failed = true;
    qCWarning(lcMedia).noquote() << "video stream failed:" << error;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    setErrorString(error);
    emit failed(error);
}

// Before the headers m_total is 0, so a seek only moves the position. With 1 MiB held from 0 and a
// download running, a seek to 1.25 MiB waits for it, while one to 3 MiB starts a new request if
// ranges work. Without ranges the file is fetched again from byte 0, and only when no download is
// running.
bool NetworkMediaDevice::seek(qint64 position)
{
    if (position < 0 || (m_total > 0 && position > m_total))
        return false;
    if (!QIODevice::seek(position))
        return false;
    const bool held = position >= m_start && position <= heldEnd();
    const bool comingSoon
        = m_reply && position >= m_start && position <= heldEnd() + seekAheadWindow;
    if (!held && !comingSoon && m_ranges && !m_failed && position < m_total)
        request(position);
    else if (!held && !m_reply && !m_failed && position < m_total)
        request(m_ranges ? position : 0);
    return true;
}

bool NetworkMediaDevice::atEnd() const
{
    return m_ready && pos() >= m_total;
}

qint64 NetworkMediaDevice::bytesAvailable() const
{
    if (pos() < m_start || pos() >= heldEnd())
        return 0;
    return heldEnd() - pos();
}

qint64 NetworkMediaDevice::readData(char *data, qint64 maxSize)
{
    if (m_failed)
        return -1;
    const qint64 at = pos();
    if (m_ready && at >= m_total)
        return 0;
    if (at < m_start || at >= heldEnd()) {
        // The missing bytes are asked for after this read has returned, at whatever position is
        // current by then. A second queued call finds that position at the edge of the new empty
        // stretch and starts nothing.
        if (!m_reply && m_ready && (m_ranges || at < m_start))
            QMetaObject::invokeMethod(
                this, [this] { seek(pos()); }, Qt::QueuedConnection);
        return 0;
    }
    const qint64 count = qMin(maxSize, heldEnd() - at);
    std::memcpy(data, m_buffer.constData() + (at - m_start), size_t(count));
    // A reply whose small buffer is full announces no new data, so the reader has to restart the
    // flow; this happens below 8 MiB ahead.
    if (m_reply && m_reply->bytesAvailable() > 0 && heldEnd() - pos() < maxAhead / 2)
        QMetaObject::invokeMethod(this, &NetworkMediaDevice::onData, Qt::QueuedConnection);
    return count;
}

qint64 NetworkMediaDevice::writeData(const char *, qint64)
{
    return -1;
}

} // namespace vellora
