#include "media/network_media_device.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <cstring>

Q_LOGGING_CATEGORY(lcMedia, "vellora.details.media")

namespace vellora {

namespace {

constexpr qint64 readChunk = 256 * 1024;
// Left free in the temporary folder beside a spilled video, for everything else.
constexpr qint64 spillReserve = 256ll * 1024 * 1024;

// The spill files this process has open, so that a clean-up spares them.
QSet<QString> &openSpills()
{
    static QSet<QString> names;
    return names;
}

// Errors after which asking again cannot help: the server said no, or could not be trusted.
bool isFinal(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProtocolFailure:
        return false;
    default:
        return true;
    }
}

} // namespace

NetworkMediaDevice::NetworkMediaDevice(
    const QUrl &url, QNetworkAccessManager *network, QObject *parent)
    : NetworkMediaDevice(url, network, Limits {}, parent)
{
}

NetworkMediaDevice::NetworkMediaDevice(
    const QUrl &url, QNetworkAccessManager *network, Limits limits, QObject *parent)
    : QIODevice(parent)
    , m_url(url)
    , m_network(network)
    , m_limits(limits)
{
    m_inactivity.setSingleShot(true);
    m_inactivity.setInterval(m_limits.inactivityMs);
    connect(&m_inactivity, &QTimer::timeout, this, [this] {
        dropReply();
        resume(tr("no data from the server for %1 s").arg(m_limits.inactivityMs / 1000.0));
    });
    m_stall.setSingleShot(true);
    m_stall.setInterval(m_limits.stallMs);
    connect(&m_stall, &QTimer::timeout, this, [this] {
        // The read position is still short of a working set. A download that is on its
        // way to a far position (a server without ranges) gets more time; a drip does not.
        if (m_received - m_receivedAtStall >= workingSet) {
            watchStall();
            return;
        }
        fail(tr("the server sends the video too slowly"));
    });
}

NetworkMediaDevice::~NetworkMediaDevice()
{
    dropReply();
    if (m_spill)
        openSpills().remove(m_spill->fileName());
}

QString NetworkMediaDevice::spillPattern()
{
    return QStringLiteral("vellora-video-");
}

int NetworkMediaDevice::removeLeftSpills()
{
    int removed = 0;
    QDir folder(QDir::tempPath());
    const QStringList names
        = folder.entryList({ spillPattern() + u'*' }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString path = folder.filePath(name);
        if (openSpills().contains(path))
            continue;
        // Only this user's: another account's files are not ours to judge.
        if (QFileInfo(path).ownerId() != QFileInfo(QDir::homePath()).ownerId())
            continue;
        if (QFile::remove(path))
            ++removed;
    }
    return removed;
}

QString NetworkMediaDevice::spillFileName() const
{
    return m_spill ? m_spill->fileName() : QString();
}

bool NetworkMediaDevice::open(OpenMode mode)
{
    if ((mode & WriteOnly) || !m_network)
        return false;
    const QString scheme = m_url.scheme();
    if (!m_url.isValid() || (scheme != u"https" && scheme != u"http") || m_url.host().isEmpty())
        return false;
    if (!QIODevice::open(ReadOnly | Unbuffered))
        return false;
    request(0);
    return true;
}

void NetworkMediaDevice::close()
{
    dropReply();
    m_stall.stop();
    if (m_spill)
        openSpills().remove(m_spill->fileName());
    m_spill.reset();
    QIODevice::close();
}

qint64 NetworkMediaDevice::heldEnd() const
{
    return m_spill ? m_spilled : m_start + m_buffer.size();
}

qint64 NetworkMediaDevice::heldAt(qint64 position) const
{
    if (position < heldStart() || position >= heldEnd())
        return 0;
    return heldEnd() - position;
}

void NetworkMediaDevice::dropReply()
{
    m_inactivity.stop();
    if (m_reply) {
        // Possibly called from inside the reply's own signal: it is stopped once that is
        // over, and nothing of it reaches this device any more.
        m_reply->disconnect(this);
        QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
}

void NetworkMediaDevice::request(qint64 from)
{
    dropReply();
    if (m_failed || !m_network)
        return;
    if (!m_spill && from != heldEnd()) {
        // A jump: the bytes held so far are not next to the new ones.
        m_start = from;
        m_buffer.clear();
    }
    m_from = from;
    m_partEnd = 0;
    m_skip = 0;
    m_headersSeen = false;
    QNetworkRequest request(m_url);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setRawHeader("Range", "bytes=" + QByteArray::number(from) + '-');
    // Media is already compressed; an encoded answer would break byte offsets.
    request.setRawHeader("Accept-Encoding", "identity");
    ++m_requests;
    m_reply = m_network->get(request);
    m_reply->setReadBufferSize(readChunk);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &NetworkMediaDevice::onHeaders);
    connect(m_reply, &QNetworkReply::readyRead, this, &NetworkMediaDevice::onData);
    connect(m_reply, &QNetworkReply::finished, this, &NetworkMediaDevice::onData);
    m_inactivity.start();
    watchStall();
}

void NetworkMediaDevice::onHeaders()
{
    if (!m_reply || m_headersSeen)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        return;
    m_headersSeen = true;
    qint64 total = 0;
    if (status == 206) {
        // "bytes <first>-<last>/<total>"
        static const QRegularExpression range(QStringLiteral(R"(^bytes\s+(\d+)-(\d+)/(\d+)$)"));
        const auto match
            = range.match(QString::fromLatin1(m_reply->rawHeader("Content-Range")).trimmed());
        const qint64 first = match.captured(1).toLongLong();
        const qint64 last = match.captured(2).toLongLong();
        total = match.captured(3).toLongLong();
        if (!match.hasMatch() || first != m_from || last < first || last >= total) {
            fail(tr("unexpected range in the answer for %1").arg(m_url.toDisplayString()));
            return;
        }
        if (!m_spill)
            m_ranges = true;
        m_partEnd = last + 1;
    } else if (status == 200) {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid()) {
            fail(tr("no length in the answer for %1").arg(m_url.toDisplayString()));
            return;
        }
        total = length.toLongLong();
        if (!m_spill && total > m_limits.maxSpillBytes) {
            fail(tr("the video is too large to play without byte ranges (%1 MB)")
                     .arg(total / (1024 * 1024)));
            return;
        }
        if (!m_spill) {
            const QStorageInfo storage(QDir::tempPath());
            if (storage.isValid() && storage.bytesAvailable() >= 0
                && storage.bytesAvailable() < total + spillReserve) {
                fail(tr("there is not enough room for the video in the temporary folder"));
                return;
            }
        }
        if (!m_spill) {
            // The whole file, from the top: kept on disk rather than in memory, so that a
            // long video costs no more memory than a short one.
            m_ranges = false;
            m_buffer.clear();
            m_start = 0;
            m_spilled = 0;
            m_spill = std::make_unique<QTemporaryFile>(
                QDir::tempPath() + u'/' + spillPattern() + u"XXXXXX"_qs);
            if (!m_spill->open()) {
                const QString why = m_spill->errorString();
                m_spill.reset();
                fail(tr("the video cannot be kept on this computer: %1").arg(why));
                return;
            }
            m_spill->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            openSpills().insert(m_spill->fileName());
        }
        // What is already on disk arrives again first.
        m_skip = m_spilled;
        m_partEnd = total;
    } else {
        fail(tr("HTTP status %1 for %2").arg(status).arg(m_url.toDisplayString()));
        return;
    }
    if (m_total > 0 && total != m_total) {
        fail(tr("the video changed on the server while it was played"));
        return;
    }
    m_total = total;
    m_contentType = m_reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (!m_ready) {
        m_ready = true;
        emit ready();
    }
}

void NetworkMediaDevice::take(QByteArray bytes)
{
    m_received += bytes.size();
    m_inactivity.start();
    if (m_skip > 0) {
        const qint64 skipped = qMin<qint64>(m_skip, bytes.size());
        bytes.remove(0, skipped);
        m_skip -= skipped;
    }
    // Never past what the answer declared, nor past the file's end.
    const qint64 room = qMin(m_partEnd, m_total) - heldEnd();
    if (bytes.size() > room)
        bytes.truncate(qMax<qint64>(0, room));
    if (bytes.isEmpty())
        return;
    m_attempts = 0;
    if (m_spill) {
        if (!m_spill->seek(m_spilled) || m_spill->write(bytes) != bytes.size()) {
            fail(tr("the video cannot be kept on this computer: %1").arg(m_spill->errorString()));
            return;
        }
        m_spilled += bytes.size();
    } else {
        m_buffer += bytes;
    }
}

void NetworkMediaDevice::onData()
{
    if (!m_reply)
        return;
    onHeaders();
    if (m_failed || !m_reply)
        return;
    if (!m_headersSeen) {
        if (m_reply->isFinished())
            partDone(); // refused, cut or untrusted before any answer
        return;
    }
    for (;;) {
        // Reading only as far ahead as needed lets the network pause on a long video: the
        // reply's own buffer is small, so TCP holds the rest back. A file on disk reads on.
        qint64 room = readChunk;
        if (!m_spill)
            room = qMin(room, maxAhead - (heldEnd() - pos()));
        if (room <= 0) {
            m_inactivity.stop(); // waiting for the reader, not for the server
            break;
        }
        const QByteArray bytes = m_reply->read(room);
        if (bytes.isEmpty())
            break;
        take(bytes);
        if (m_failed)
            return;
    }
    // Streaming with ranges keeps only a stretch behind the reader; a seek further back
    // asks the server again.
    const qint64 behind = pos() - m_start;
    if (!m_spill && behind > 2 * keepBehind) {
        const qint64 drop = behind - keepBehind;
        m_buffer.remove(0, drop);
        m_start += drop;
    }
    const bool drained = m_reply->isFinished() && m_reply->bytesAvailable() == 0;
    if (heldAt(pos()) > 0 || atEnd())
        emit readyRead();
    if (drained)
        partDone();
    watchStall();
}

void NetworkMediaDevice::partDone()
{
    const QNetworkReply::NetworkError error = m_reply->error();
    const QString errorText = m_reply->errorString();
    dropReply();
    if (m_failed)
        return;
    if (error != QNetworkReply::NoError && isFinal(error)) {
        // Any TLS problem ends here: certificate errors are never ignored.
        fail(errorText);
        return;
    }
    if (m_ready && heldEnd() >= m_total)
        return; // the whole rest of the file is held
    if (error == QNetworkReply::NoError && m_partEnd > 0 && heldEnd() >= m_partEnd
        && m_partEnd < m_total) {
        // A shorter part than asked for, which servers may send: ask for the next one.
        request(heldEnd());
        return;
    }
    resume(error == QNetworkReply::NoError ? tr("the answer ended early") : errorText);
}

void NetworkMediaDevice::resume(const QString &why)
{
    if (m_failed)
        return;
    if (++m_attempts > m_limits.maxAttempts) {
        fail(why);
        return;
    }
    qCInfo(lcMedia).noquote() << "video stream interrupted (" << why << "), resuming at"
                              << heldEnd();
    // A little patience between tries, growing with each one.
    QTimer::singleShot(200 * m_attempts, this, [this] {
        if (!m_failed && !m_reply && isOpen())
            request(m_spill ? m_spilled : (heldAt(pos()) > 0 ? heldEnd() : pos()));
    });
}

void NetworkMediaDevice::watchStall()
{
    const qint64 at = pos();
    const bool flowing = m_failed || !isOpen() || (m_ready && at >= m_total)
        || (m_ready && heldAt(at) >= qMin(workingSet, m_total - at));
    if (flowing) {
        m_stall.stop();
    } else if (!m_stall.isActive()) {
        m_receivedAtStall = m_received;
        m_stall.start();
    }
}

void NetworkMediaDevice::fail(const QString &error)
{
    if (m_failed)
        return;
    m_failed = true;
    qCWarning(lcMedia).noquote() << "video stream failed:" << error;
    dropReply();
    m_stall.stop();
    setErrorString(error);
    emit failed(error);
}

bool NetworkMediaDevice::seek(qint64 position)
{
    if (position < 0 || (m_total > 0 && position > m_total))
        return false;
    if (!QIODevice::seek(position))
        return false;
    if (m_failed || !m_ready || position >= m_total || heldAt(position) > 0) {
        watchStall();
        return true;
    }
    if (!m_spill) {
        // With ranges, a position well outside the bytes on their way is asked for at once.
        const bool comingSoon
            = m_reply && position >= m_start && position <= heldEnd() + seekAheadWindow;
        if (!comingSoon)
            request(position);
    }
    // Without ranges the download runs from the top and reaches the position in time.
    watchStall();
    return true;
}

bool NetworkMediaDevice::atEnd() const
{
    return m_ready && pos() >= m_total;
}

qint64 NetworkMediaDevice::bytesAvailable() const
{
    return heldAt(pos());
}

qint64 NetworkMediaDevice::readData(char *data, qint64 maxSize)
{
    if (m_failed)
        return -1;
    const qint64 at = pos();
    if (m_ready && at >= m_total)
        return 0;
    const qint64 count = qMin(maxSize, heldAt(at));
    if (count > 0) {
        if (m_spill) {
            if (!m_spill->seek(at) || m_spill->read(data, count) != count) {
                fail(tr("the video cannot be read back: %1").arg(m_spill->errorString()));
                return -1;
            }
        } else {
            std::memcpy(data, m_buffer.constData() + (at - m_start), size_t(count));
        }
    }
    // After the read has moved the position: let a paused download go on, ask again where a
    // finished one left a gap, and look at the stall watch.
    if (!m_pumpQueued) {
        m_pumpQueued = true;
        QMetaObject::invokeMethod(this, &NetworkMediaDevice::pump, Qt::QueuedConnection);
    }
    return count;
}

void NetworkMediaDevice::pump()
{
    m_pumpQueued = false;
    if (m_failed || !isOpen())
        return;
    if (m_reply)
        onData();
    else if (m_ready && !m_spill && pos() < m_total && heldAt(pos()) == 0 && m_attempts == 0)
        request(pos());
    watchStall();
}

qint64 NetworkMediaDevice::writeData(const char *, qint64)
{
    return -1;
}

} // namespace vellora
