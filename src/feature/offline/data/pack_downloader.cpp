/*
 * Fetches files into part files and asks servers for file sizes, several requests at a time, on
 * the thread the object lives on. download() queues jobs and pump() starts them; each then passes
 * through begin(), onHeaders(), onData() and onDone(). A broken connection leads through
 * retryLater() back to begin(), which resumes after the bytes on disk. A transfer that is over
 * goes through end(), which frees its slot, and then reports finished or failed. cancel() reports
 * neither: it raises m_generation, and callbacks made under an older value no longer touch the
 * state.
 */
#include "feature/offline/data/pack_downloader.h"

#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

Q_LOGGING_CATEGORY(lcPackDownload, "vellora.offline.download")

namespace vellora {

namespace {
constexpr int reportIntervalMs = 100;

// OfflinePack::onFinished() builds the same name to delete this file, so the two have to change
// together.
QString metaPath(const QString &partPath)
{
    return partPath + u".meta"_qs;
}

// A missing file gives an empty validator, just like one that restartLater() has blanked.
QByteArray readValidator(const QString &partPath)
{
    QFile meta(metaPath(partPath));
    return meta.open(QIODevice::ReadOnly) ? meta.readAll().trimmed() : QByteArray();
}

void writeValidator(const QString &partPath, const QByteArray &validator)
{
    QFile meta(metaPath(partPath));
    if (meta.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        meta.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        meta.write(validator);
    }
}

// "bytes 100-199/1000" ─► {100, 1000}; total -1 when the server wrote "*".
std::optional<std::pair<qint64, qint64>> parseContentRange(const QByteArray &value)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*bytes\s+(\d+)-(\d+)/(\d+|\*)\s*$)"));
    const auto match = pattern.match(QString::fromLatin1(value));
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 total = match.captured(3) == u"*" ? -1 : match.captured(3).toLongLong();
    return std::pair { match.captured(1).toLongLong(), total };
}

QByteArray validatorOf(QNetworkReply *reply)
{
    const QByteArray etag = reply->rawHeader("ETag");
    // A weak tag does not promise the same bytes, so it cannot guard a resumed range.
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    // If-Range accepts a date as well as a tag. With neither header the validator is empty.
    return reply->rawHeader("Last-Modified");
}
} // namespace

PackDownloader::PackDownloader(QObject *parent)
    : PackDownloader(Options {}, parent)
{
}

PackDownloader::PackDownloader(Options options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
}

PackDownloader::~PackDownloader()
{
    cancel();
}

QNetworkAccessManager *PackDownloader::network()
{
    // Made on first use, on the thread the downloader lives on.
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        // Redirects are followed, but not from https down to http.
        m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return m_network;
}

void PackDownloader::measure(const QList<QUrl> &urls)
{
    m_toMeasure.append(urls);
    pumpMeasures();
    // For an empty list no reply will ever arrive to report the end, so it is reported here.
    if (m_toMeasure.isEmpty() && m_measuring == 0)
        emit measureDone();
}

void PackDownloader::pumpMeasures()
{
    const quint64 generation = m_generation;
    // One more than the number of downloads: with parallel at 3, up to four HEAD requests are
    // open.
    while (m_measuring < m_options.parallel + 1 && !m_toMeasure.isEmpty()) {
        const QUrl url = m_toMeasure.takeFirst();
        QNetworkRequest request(url);
        request.setTransferTimeout(m_options.transferTimeoutMs);
        request.setAttribute(
            QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        QNetworkReply *reply = network()->head(request);
        ++m_measuring;
        connect(reply, &QNetworkReply::finished, this, [this, reply, url, generation] {
            reply->deleteLater();
            // This has to come before the count goes down: cancel() has already set it to 0, and
            // replies from before would take it below.
            if (generation != m_generation)
                return;
            --m_measuring;
            qint64 size = -1;
            if (reply->error() == QNetworkReply::NoError) {
                const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                if (length.isValid())
                    size = length.toLongLong();
            }
            // Sent for a failed request too, with -1 for an unknown size, so one bad answer does
            // not hold up the rest. measureDone follows the last of these.
            emit measured(url, size);
            pumpMeasures();
            if (m_toMeasure.isEmpty() && m_measuring == 0)
                emit measureDone();
        });
    }
}

void PackDownloader::download(const QList<Job> &jobs)
{
    for (const Job &job : jobs) {
        // Jobs are told apart by their part file, since two transfers writing to the same one
        // would mix their bytes.
        const bool queued = std::any_of(m_queue.begin(), m_queue.end(),
            [&](const Job &other) { return other.partPath == job.partPath; });
        if (!queued && !m_running.contains(job.partPath))
            m_queue.append(job);
    }
    pump();
}

void PackDownloader::cancel()
{
    // Turns the callbacks and timers still pending into no-ops. Open HEAD requests are not
    // aborted; their replies only delete themselves.
    ++m_generation;
    m_queue.clear();
    m_toMeasure.clear();
    m_measuring = 0;
    const auto running = m_running;
    m_running.clear();
    for (const auto &transfer : running) {
        if (transfer->reply) {
            // abort() emits finished at once, which would run onDone() in the middle of this. The
            // same order is kept in restartLater() and end().
            disconnect(transfer->reply, nullptr, this, nullptr);
            transfer->reply->abort();
            transfer->reply->deleteLater();
        }
        // Closed but not deleted: the part and its validator are what a later run resumes from.
        if (transfer->file)
            transfer->file->close();
    }
}

void PackDownloader::pump()
{
    while (m_running.size() < m_options.parallel && !m_queue.isEmpty()) {
        auto transfer = std::make_shared<Transfer>();
        transfer->job = m_queue.takeFirst();
        // Entered before begin(), which may fail and call end() at once; end() then has an entry
        // to remove, and the loop can fill the slot again.
        m_running.insert(transfer->job.partPath, transfer);
        begin(transfer);
    }
}

qint64 PackDownloader::capOf(const Transfer &transfer) const
{
    // A job can lower the general limit but not raise it: 20 MB asked under a limit of 10 MB gives
    // 10 MB. Zero means the general limit.
    return transfer.job.maxBytes > 0 ? qMin(transfer.job.maxBytes, m_options.maxFileBytes)
                                     : m_options.maxFileBytes;
}

void PackDownloader::refuse(const std::shared_ptr<Transfer> &transfer, const QString &why)
{
    // What is held cannot be trusted to be part of the file any more, and nothing of a
    // file refused for its size is kept.
    end(transfer);
    // Removed after end() has closed the file, since some platforms do not delete an open one.
    QFile::remove(transfer->job.partPath);
    QFile::remove(metaPath(transfer->job.partPath));
    emit failed(transfer->job.url, why);
}

void PackDownloader::begin(const std::shared_ptr<Transfer> &transfer)
{
    // Counts every request of the transfer and, unlike attempts, does not start again on progress.
    // A server that sends a few bytes per connection is stopped by this.
    if (++transfer->requests > m_options.maxRequests) {
        end(transfer);
        emit failed(transfer->job.url,
            QStringLiteral("The server did not send the file after %1 requests")
                .arg(m_options.maxRequests));
        return;
    }
    transfer->file = std::make_unique<QFile>(transfer->job.partPath);
    // ReadWrite creates a missing part and keeps the content of an existing one; WriteOnly alone
    // would empty it and lose the bytes to resume from.
    if (!transfer->file->open(QIODevice::ReadWrite)) {
        const QString why = transfer->file->errorString();
        end(transfer);
        emit failed(transfer->job.url, why);
        return;
    }
    transfer->file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    transfer->held = transfer->file->size();
    transfer->furthest = qMax(transfer->furthest, transfer->held);
    transfer->validator = readValidator(transfer->job.partPath);
    transfer->headersSeen = false;
    transfer->receivedThisTry = 0;
    transfer->file->seek(transfer->held);

    QNetworkRequest request(transfer->job.url);
    request.setTransferTimeout(m_options.transferTimeoutMs);
    request.setAttribute(
        QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // With 1000 bytes held the header reads "bytes=1000-": everything after the first 1000.
    // If-Range makes the server send the whole file with status 200 if it has changed, so that a
    // new tail is not joined to an old start.
    if (transfer->held > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(transfer->held) + '-');
        if (!transfer->validator.isEmpty())
            request.setRawHeader("If-Range", transfer->validator);
    }
    QNetworkReply *reply = network()->get(request);
    // Bounds what Qt holds in memory when the network is faster than the disk.
    reply->setReadBufferSize(256 * 1024);
    transfer->reply = reply;
    const quint64 generation = m_generation;
    // The callbacks share ownership of the transfer, so it outlives its entry in m_running while
    // one of them may still run.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, transfer, generation] {
        if (generation == m_generation)
            onHeaders(transfer);
    });
    connect(reply, &QIODevice::readyRead, this, [this, transfer, generation] {
        if (generation == m_generation)
            onData(transfer);
    });
    connect(reply, &QNetworkReply::finished, this, [this, transfer, generation] {
        if (generation == m_generation)
            onDone(transfer);
    });
}

void PackDownloader::onHeaders(const std::shared_ptr<Transfer> &transfer)
{
    QNetworkReply *reply = transfer->reply;
    // Reached from metaDataChanged and from onData(), but acted on once per request; begin()
    // clears the flag for the next.
    if (!reply || transfer->headersSeen)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0 || (status >= 300 && status < 400))
        return; // not the final answer yet
    transfer->headersSeen = true;
    if (status == 206) {
        const auto range = parseContentRange(reply->rawHeader("Content-Range"));
        if (!range || range->first != transfer->held) {
            // A part from elsewhere than asked: what is held goes, and the file is asked for
            // whole after a pause, as a failed try, so that a server that keeps doing it
            // runs out of tries rather than being asked again at once for ever.
            restartLater(transfer, QStringLiteral("The server sent another part of the file"));
            return;
        }
        // The size of the whole file, not of this answer: "bytes 100-999/1000" gives 1000, which
        // onDone() compares with the full part.
        transfer->total = range->second;
    } else if (status == 200) {
        // The whole file: what was held is stale or the server does not do ranges.
        transfer->file->resize(0);
        // onData() writes at this position and measures the size limit by it, so it has to go back
        // to the start with the content.
        transfer->file->seek(0);
        transfer->held = 0;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        transfer->total = length.isValid() ? length.toLongLong() : -1;
        transfer->validator = validatorOf(reply);
        // Written before the body arrives, so that a download broken off at any point, even by a
        // restart, can be resumed against the right version.
        writeValidator(transfer->job.partPath, transfer->validator);
    } else if (status == 416 && transfer->held > 0) {
        // The held bytes do not fit the file as it is now: start over from the top.
        restartLater(transfer, QStringLiteral("The server no longer has the part held"));
        return;
    }
    // Other statuses end in onDone() with the reply's error.
    if ((status == 200 || status == 206) && transfer->total > capOf(*transfer))
        refuse(transfer,
            QStringLiteral("The file is larger than %1 MB").arg(capOf(*transfer) / (1024 * 1024)));
}

void PackDownloader::restartLater(const std::shared_ptr<Transfer> &transfer, const QString &why)
{
    if (QNetworkReply *reply = transfer->reply) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
        // A null reply tells onData() and onDone(), which may be further up the call stack, that
        // this request is over.
        transfer->reply = nullptr;
    }
    // Emptied before retryLater() reads the size: the try then counts as fruitless, and begin()
    // sends no Range and gets the file from the top.
    transfer->file->resize(0);
    writeValidator(transfer->job.partPath, {});
    transfer->receivedThisTry = 0;
    retryLater(transfer, why);
}

void PackDownloader::onData(const std::shared_ptr<Transfer> &transfer)
{
    QNetworkReply *reply = transfer->reply;
    if (!reply)
        return;
    // The status and the total have to be known before a byte is written, whichever signal comes
    // first.
    if (!transfer->headersSeen)
        onHeaders(transfer);
    if (transfer->reply != reply)
        return; // restarted
    // The body of an error page must not end up in the part.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200 && status != 206)
        return;
    const QByteArray bytes = reply->readAll();
    if (bytes.isEmpty())
        return;
    // Counted as well as declared: a server may send more than it said, or say nothing.
    if (transfer->file->pos() + bytes.size() > capOf(*transfer)) {
        refuse(transfer,
            QStringLiteral("The file is larger than %1 MB").arg(capOf(*transfer) / (1024 * 1024)));
        return;
    }
    if (transfer->file->write(bytes) != bytes.size()) {
        const QString why
            = QStringLiteral("Could not write the file: %1").arg(transfer->file->errorString());
        end(transfer);
        emit failed(transfer->job.url, why);
        return;
    }
    transfer->receivedThisTry += bytes.size();
    m_bytesReceived += bytes.size();
    // At most one report per transfer in each interval, since every one crosses to the UI thread
    // and updates the figures there.
    if (!transfer->lastReport.isValid() || transfer->lastReport.elapsed() >= reportIntervalMs) {
        transfer->lastReport.start();
        emit progressed(transfer->job.url, transfer->file->pos(), transfer->total);
    }
}

void PackDownloader::onDone(const std::shared_ptr<Transfer> &transfer)
{
    QNetworkReply *reply = transfer->reply;
    if (!reply)
        return;
    // Fetches what is still in the reply's buffer, which would otherwise be missing from the size
    // checked below.
    if (reply->error() == QNetworkReply::NoError)
        onData(transfer);
    if (transfer->reply != reply || !m_running.contains(transfer->job.partPath))
        return; // restarted or ended meanwhile
    // The deletion waits for the event loop, so the reply can still be read in the rest of this
    // method.
    reply->deleteLater();
    transfer->reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const qint64 have = transfer->file->size();
    if (reply->error() == QNetworkReply::NoError && (status == 200 || status == 206)) {
        // With a total of 1000 and 900 bytes on disk the file ended early and is resumed. Without
        // a declared total, an end without an error counts as complete.
        if (transfer->total < 0 || have == transfer->total) {
            transfer->file->close();
            const Job job = transfer->job;
            const QByteArray validator = transfer->validator;
            end(transfer);
            // Sent regardless of the interval, and with the real size as the total, so a file of
            // unknown size has one from now on.
            emit progressed(job.url, have, have);
            emit finished(job.url, job.partPath, validator);
            return;
        }
        retryLater(transfer, QStringLiteral("The file ended early"));
        return;
    }
    // An error status is final and is not tried again. Lost connections and timeouts go on to
    // retryLater() below.
    if (status >= 400) {
        const QString why = QStringLiteral("The server answered %1").arg(status);
        end(transfer);
        emit failed(transfer->job.url, why);
        return;
    }
    retryLater(transfer, reply->errorString());
}

void PackDownloader::retryLater(const std::shared_ptr<Transfer> &transfer, const QString &why)
{
    // A try that took the part further than ever is progress: the count of fruitless tries
    // starts again. Bytes alone are not: a server that sends the start of the file whole
    // each time and then drops the connection brings bytes on every try.
    const qint64 held = transfer->file ? transfer->file->size() : 0;
    // Say the furthest point was 500: a try that ends at 800 sets attempts to 1, and another that
    // stops at 800 makes it 2.
    const bool further = held > transfer->furthest;
    transfer->furthest = qMax(transfer->furthest, held);
    transfer->attempts = further ? 1 : transfer->attempts + 1;
    if (transfer->attempts >= m_options.maxAttempts) {
        end(transfer);
        emit failed(transfer->job.url, why);
        return;
    }
    qCDebug(lcPackDownload).noquote()
        << "resuming" << transfer->job.url.toString() << "after:" << why;
    transfer->file->flush();
    const quint64 generation = m_generation;
    // The wait doubles with each fruitless try: a delay of 1000 ms gives 1, 2 and 4 seconds, and
    // the cap on the shift stops it at 32. The transfer keeps its slot while it waits.
    const int delay = m_options.retryDelayMs * (1 << qMin(transfer->attempts - 1, 5));
    QTimer::singleShot(delay, this, [this, transfer, generation] {
        if (generation == m_generation && m_running.contains(transfer->job.partPath))
            begin(transfer);
    });
}

void PackDownloader::end(const std::shared_ptr<Transfer> &transfer)
{
    if (transfer->reply) {
        disconnect(transfer->reply, nullptr, this, nullptr);
        transfer->reply->abort();
        transfer->reply->deleteLater();
        transfer->reply = nullptr;
    }
    if (transfer->file)
        transfer->file->close();
    m_running.remove(transfer->job.partPath);
    // Started from the event loop, so that the caller can first report its result and pump() is
    // not entered again from its own loop when begin() fails there.
    QTimer::singleShot(0, this, [this, generation = m_generation] {
        if (generation == m_generation)
            pump();
    });
}

} // namespace vellora
