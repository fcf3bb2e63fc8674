/*
 * Keeps the media files of the chosen projects on disk and reports which are there. The store
 * holds the scope and the finished files; the wanted, missing and available caches derive from it
 * and the project list, and are dropped with forget() when either changes. Work goes to a
 * downloader on its own thread through queued calls, and its results come back as queued signals.
 * m_inFlight decides which results still count: cancelling empties it, so a late one finds no
 * entry and is dropped. Once it is empty the run ends, as Idle if nothing is missing and as Paused
 * otherwise.
 */
#include "feature/offline/data/offline_pack.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStorageInfo>

Q_LOGGING_CATEGORY(lcOffline, "vellora.offline")

namespace vellora {

OfflinePack::OfflinePack(QString directory, QObject *parent)
    : OfflinePack(std::move(directory), PackDownloader::Options {}, parent)
{
}

OfflinePack::OfflinePack(QString directory, PackDownloader::Options options, QObject *parent)
    : OfflineAvailability(parent)
    , m_store(std::move(directory))
    , m_downloader(new PackDownloader(options))
{
    qRegisterMetaType<QList<PackDownloader::Job>>();
    m_store.load();
    // The downloader is made without a parent because Qt does not move an object that has one; the
    // destructor deletes it by hand instead. From here its signals arrive through this object's
    // event loop, so the members need no lock.
    m_downloader->moveToThread(&m_thread);
    connect(m_downloader, &PackDownloader::measured, this, &OfflinePack::onMeasured);
    connect(m_downloader, &PackDownloader::measureDone, this, &OfflinePack::onMeasureDone);
    connect(m_downloader, &PackDownloader::progressed, this, &OfflinePack::onProgressed);
    connect(m_downloader, &PackDownloader::finished, this, &OfflinePack::onFinished);
    connect(m_downloader, &PackDownloader::failed, this, &OfflinePack::onFailed);
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(1000);
    connect(&m_saveTimer, &QTimer::timeout, this, &OfflinePack::saveList);
    m_thread.setObjectName(QStringLiteral("offline pack"));
    m_thread.start(QThread::LowPriority);
}

OfflinePack::~OfflinePack()
{
    // Blocks until the downloader has closed its files. The thread's event loop has to be running
    // to answer, so this comes before quit().
    QMetaObject::invokeMethod(m_downloader, &PackDownloader::cancel, Qt::BlockingQueuedConnection);
    saveList();
    m_thread.quit();
    m_thread.wait();
    // Its thread has ended, so nothing would run a deleteLater() for it any more.
    delete m_downloader;
}

QString OfflinePack::pinnedFile(const QUrl &url) const
{
    return m_store.fileFor(url);
}

bool OfflinePack::isAvailableOffline(const Project &project) const
{
    if (!m_store.scope().wants(project))
        return false;
    // Asked for every card painted: the answer is kept until the list or the pack changes.
    const auto found = m_available.constFind(packKey(project));
    if (found != m_available.constEnd())
        return *found;
    const QList<QUrl> media = mediaOf(project);
    // all_of is true for an empty list, so a wanted project without any media counts as available.
    const bool available = std::all_of(
        media.begin(), media.end(), [this](const QUrl &url) { return m_store.has(url); });
    m_available.insert(packKey(project), available);
    return available;
}

const QSet<QUrl> &OfflinePack::wanted() const
{
    // The reference returned points into the cache and lasts until the next forget().
    if (!m_wanted)
        m_wanted = wantedFiles(m_store.scope());
    return *m_wanted;
}

void OfflinePack::forget() const
{
    m_wanted.reset();
    m_missing.reset();
    m_available.clear();
}

void OfflinePack::setAccountFiles(const QList<QUrl> &files)
{
    QList<QUrl> kept;
    for (const QUrl &url : files) {
        const QString scheme = url.scheme().toLower();
        // The downloader goes by the HTTP status of a reply. A file: or qrc: address has none, so
        // such a file would stay missing for good.
        if (url.isValid() && !url.host().isEmpty() && (scheme == u"https" || scheme == u"http"))
            kept.append(url);
    }
    m_accountFiles = kept;
    forget();
}

// The scope is a parameter so that prepare() can work out the files of one that is not accepted
// yet. The result is a set: a file shared by two projects is fetched and counted once. An empty
// scope leaves the account files out, so setProjects() then removes them too.
QSet<QUrl> OfflinePack::wantedFiles(const PackScope &scope) const
{
    QSet<QUrl> wanted;
    if (!scope.isEmpty()) {
        for (const QUrl &url : m_accountFiles)
            wanted.insert(url);
    }
    for (const Project &project : m_projects) {
        if (scope.wants(project)) {
            for (const QUrl &url : mediaOf(project))
                wanted.insert(url);
        }
    }
    return wanted;
}

QList<QUrl> OfflinePack::missingFiles() const
{
    if (!m_missing) {
        QList<QUrl> missing;
        for (const QUrl &url : wanted()) {
            if (!m_store.has(url))
                missing.append(url);
        }
        m_missing = missing;
    }
    return *m_missing;
}

void OfflinePack::setProjects(const QList<Project> &projects)
{
    m_projects = projects;
    forget();
    if (m_store.scope().isEmpty() && m_store.urls().isEmpty())
        return;
    // A copy, not a reference: forget() below resets the cache that wanted() returns a reference
    // into.
    const QSet<QUrl> wanted = this->wanted();
    bool removed = false;
    for (const QUrl &url : m_store.urls()) {
        if (!wanted.contains(url)) {
            m_store.remove(url);
            removed = true;
        }
    }
    if (removed) {
        forget();
        if (auto saved = m_store.save(); !saved)
            qCWarning(lcOffline).noquote() << saved.error();
        emit availabilityChanged();
    }
    // Parts of files no longer wanted are dropped; those still wanted are resumed.
    QSet<QString> keep;
    for (const QUrl &url : wanted)
        keep.insert(m_store.partPathFor(url));
    m_store.removeStrayParts(keep);
    if (m_store.isRunning()) {
        queueMissing();
    } else if (m_progress.activity == Activity::Idle && !m_store.scope().isEmpty()
        && !missingFiles().isEmpty()) {
        // A run cancelled before a restart is still a paused pack: the strip offers
        // Resume as it did before.
        setActivity(Activity::Paused);
        emit progressChanged();
    }
}

void OfflinePack::prepare(const PackScope &requested)
{
    // The request is added to the kept scope, so preparing can widen the pack but not narrow it.
    // The merged scope travels in the plan, and the store is left as it is.
    PackScope scope = m_store.scope();
    scope.all = scope.all || requested.all;
    scope.favourites = scope.favourites || requested.favourites;
    scope.projects.unite(requested.projects);
    Plan plan;
    plan.scope = scope;
    plan.freeBytes = freeBytes();
    plan.limitBytes = m_limitBytes;
    plan.usedBytes = m_store.usedBytes();
    m_planFiles.clear();
    for (const QUrl &url : wantedFiles(scope)) {
        if (!m_store.has(url))
            m_planFiles.append(url);
    }
    plan.files = int(m_planFiles.size());
    m_plan = plan;
    // With nothing to fetch there is nothing to measure, and planReady is emitted before prepare()
    // returns.
    if (m_planFiles.isEmpty()) {
        onMeasureDone();
        return;
    }
    // A running download keeps its activity: queueMissing() takes any other value for the start of
    // a new run and would reset the figures.
    if (m_progress.activity == Activity::Idle || m_progress.activity == Activity::Paused)
        setActivity(Activity::Measuring);
    QMetaObject::invokeMethod(
        m_downloader, [d = m_downloader, files = m_planFiles] { d->measure(files); });
}

void OfflinePack::onMeasured(const QUrl &url, qint64 size)
{
    if (!m_plan || !m_planFiles.contains(url))
        return;
    if (size < 0) {
        ++m_plan->unknownSizes;
        return;
    }
    // The whole size is kept, not the remainder, because queueMissing() uses it as the file's
    // total.
    m_measuredSizes.insert(url, size);
    // What a cancelled run left is resumed with a range, so it is not asked for again.
    const qint64 held = QFileInfo(m_store.partPathFor(url)).size();
    // With 300 bytes held of a file of 1000, the plan grows by 700. A missing part has size 0, and
    // a part longer than the file adds nothing.
    m_plan->bytes += qMax<qint64>(0, size - held);
}

void OfflinePack::onMeasureDone()
{
    if (!m_plan)
        return;
    const Plan plan = *m_plan;
    m_plan.reset();
    // Measuring took the place of Idle or Paused, so the state is worked out afresh. If a run was
    // started meanwhile, the activity is no longer Measuring and stays as it is.
    if (m_progress.activity == Activity::Measuring)
        setActivity(m_inFlight.isEmpty()
                ? (missingFiles().isEmpty() || m_store.scope().isEmpty() ? Activity::Idle
                                                                         : Activity::Paused)
                : Activity::Downloading);
    emit planReady(plan);
}

void OfflinePack::start(const PackScope &scope)
{
    // This replaces the scope, it does not add to it. To extend the pack, pass the merged scope
    // from the plan.
    m_store.setScope(scope);
    forget();
    // A completed run leaves this flag set, so that later calls of setProjects() fetch new files
    // unasked; cancel() turns it off.
    m_store.setRunning(true);
    if (auto made = m_store.ensureDirectory(); !made)
        qCWarning(lcOffline).noquote() << made.error();
    if (auto saved = m_store.save(); !saved)
        qCWarning(lcOffline).noquote() << saved.error();
    // queueMissing() resets the figures only for a new run. When one is already downloading, old
    // failures have to be cleared here.
    m_progress.failed = 0;
    m_progress.lastError.clear();
    queueMissing();
    emit availabilityChanged();
    // Nothing was queued, so no finished or failed signal will come to end the run. A pack that is
    // already complete gets its packed() from here.
    if (m_inFlight.isEmpty())
        finishRunIfDone();
}

void OfflinePack::resume()
{
    start(m_store.scope());
}

void OfflinePack::stopAtLimit()
{
    // Parts stay on disk: with a higher limit, Resume continues them.
    QMetaObject::invokeMethod(m_downloader, &PackDownloader::cancel);
    // Emptied at once, while the cancel call is still on its way to the other thread. The store's
    // running flag stays set, so the next setProjects() goes on by itself if the limit has been
    // raised.
    m_inFlight.clear();
    m_progress.lastError = QStringLiteral("The offline pack has reached its size limit.");
    setActivity(missingFiles().isEmpty() ? Activity::Idle : Activity::Paused);
    emit progressChanged();
}

void OfflinePack::queueMissing()
{
    if (overLimit()) {
        if (!missingFiles().isEmpty())
            stopAtLimit();
        return;
    }
    // A picture is held to what the picture loader would take of it, so that a server
    // claiming a 300 MB screenshot cannot fill the pack with one; a video to the
    // downloader's own cap.
    QSet<QUrl> videos;
    // These addresses must compare equal to those from mediaOf(), or a video would be held to the
    // picture limit.
    for (const Project &project : std::as_const(m_projects)) {
        if (!project.galleryVideo.isEmpty())
            videos.insert(QUrl(project.galleryVideo.trimmed(), QUrl::StrictMode));
    }
    QList<PackDownloader::Job> jobs;
    for (const QUrl &url : missingFiles()) {
        // Files already under way are skipped, so a sync during a run queues just the new ones.
        if (m_inFlight.contains(url))
            continue;
        m_inFlight.insert(url);
        jobs.append({ url, m_store.partPathFor(url),
            videos.contains(url) ? 0 : PackDownloader::pictureMaxBytes });
    }
    if (jobs.isEmpty())
        return;
    if (auto made = m_store.ensureDirectory(); !made) {
        qCWarning(lcOffline).noquote() << made.error();
        return;
    }
    // A run in progress is extended instead: with 10 files in total, 3 new ones make 13. The reset
    // also puts the activity back to Idle, which is why setActivity() has to follow it.
    if (m_progress.activity != Activity::Downloading) {
        // A new run: the figures count from here.
        m_progress = Progress {};
        m_fileBytes.clear();
        m_runClock.start();
        m_bytesAtStart = 0;
    }
    for (const auto &job : jobs) {
        const qint64 held = QFileInfo(job.partPath).size();
        // Sizes the pack dialog measured make the total right from the first file, so
        // that the bar and the time left do not move back as later files start.
        m_fileBytes.insert(job.url, { held, m_measuredSizes.value(job.url, -1) });
        // Bytes left by an earlier run are taken off again in updateEstimate(); counted as
        // fetched, they would make the speed look too high.
        m_bytesAtStart += held;
    }
    m_progress.filesTotal += int(jobs.size());
    setActivity(Activity::Downloading);
    QMetaObject::invokeMethod(m_downloader, [d = m_downloader, jobs] { d->download(jobs); });
    updateEstimate();
    emit progressChanged();
}

void OfflinePack::cancel()
{
    QMetaObject::invokeMethod(m_downloader, &PackDownloader::cancel);
    m_inFlight.clear();
    m_plan.reset();
    // Saved below, so that after a restart setProjects() shows a paused pack instead of resuming
    // by itself.
    m_store.setRunning(false);
    m_saveTimer.stop();
    if (auto saved = m_store.save(); !saved)
        qCWarning(lcOffline).noquote() << saved.error();
    setActivity(missingFiles().isEmpty() ? Activity::Idle : Activity::Paused);
    emit progressChanged();
}

void OfflinePack::onProgressed(const QUrl &url, qint64 received, qint64 total)
{
    if (!m_inFlight.contains(url))
        return;
    m_fileBytes.insert(url, { received, total });
    updateEstimate();
    emit progressChanged();
}

void OfflinePack::onFinished(const QUrl &url, const QString &partPath, const QByteArray &validator)
{
    if (!m_inFlight.remove(url))
        return; // cancelled or no longer wanted
    forget();
    if (!wanted().contains(url)) {
        QFile::remove(partPath);
    } else if (auto committed = m_store.commit(url, partPath, validator); !committed) {
        ++m_progress.failed;
        m_progress.lastError = committed.error();
    } else {
        QFile::remove(partPath + u".meta"_qs);
        // An active timer is left alone. Restarting it for each file would put the write off for
        // as long as files finish less than a second apart.
        if (!m_saveTimer.isActive())
            m_saveTimer.start();
    }
    // The commit changed what the store has, and wanted() filled a cache again above.
    forget();
    ++m_progress.filesDone;
    updateEstimate();
    emit availabilityChanged();
    emit progressChanged();
    // The limit is checked after a commit, so the file that crosses it is kept: with a limit of
    // 100 and 90 used, a file of 20 leaves 110 and then the run stops. The list is saved here
    // because this path does not reach finishRunIfDone().
    if (!m_inFlight.isEmpty() && overLimit()) {
        saveList();
        stopAtLimit();
        return;
    }
    finishRunIfDone();
}

void OfflinePack::onFailed(const QUrl &url, const QString &error)
{
    if (!m_inFlight.remove(url))
        return;
    qCWarning(lcOffline).noquote() << "could not pack" << url.toString() << ":" << error;
    ++m_progress.failed;
    // A failed file counts as done too, so that filesLeft() reaches 0. It is still missing from
    // the store, so the run ends as Paused and resume() tries it again.
    ++m_progress.filesDone;
    m_progress.lastError = error;
    emit progressChanged();
    finishRunIfDone();
}

void OfflinePack::saveList()
{
    m_saveTimer.stop();
    if (!m_store.isDirty())
        return;
    if (auto saved = m_store.save(); !saved)
        qCWarning(lcOffline).noquote() << saved.error();
}

void OfflinePack::finishRunIfDone()
{
    if (!m_inFlight.isEmpty())
        return;
    // Saved before packed() is emitted, so that whoever hears it finds the list already written.
    saveList();
    const bool complete = missingFiles().isEmpty();
    setActivity(complete ? Activity::Idle : Activity::Paused);
    emit progressChanged();
    if (complete)
        emit packed();
}

void OfflinePack::removeProject(const Project &project)
{
    PackScope scope = m_store.scope();
    scope.projects.remove(packKey(project));
    m_store.setScope(scope);
    forget();
    // Does the removal: files that no other wanted project names go. If the scope still wants the
    // project in another way, its files stay. A download under way is not stopped; onFinished()
    // discards its file. The save below is needed because setProjects() saves only when it removed
    // something.
    setProjects(m_projects);
    if (auto saved = m_store.save(); !saved)
        qCWarning(lcOffline).noquote() << saved.error();
    emit availabilityChanged();
}

std::expected<void, QString> OfflinePack::clear()
{
    // Waits until the part files are closed, before the store clears its folder. Calls posted
    // earlier run first, so their jobs are cancelled as well.
    QMetaObject::invokeMethod(m_downloader, &PackDownloader::cancel, Qt::BlockingQueuedConnection);
    m_inFlight.clear();
    m_plan.reset();
    m_fileBytes.clear();
    m_measuredSizes.clear();
    // The account files have to be set again before the next pack; the project list is kept.
    m_accountFiles.clear();
    m_progress = Progress {};
    auto cleared = m_store.clear();
    forget();
    emit availabilityChanged();
    emit progressChanged();
    return cleared;
}

void OfflinePack::updateEstimate()
{
    qint64 done = 0;
    qint64 total = 0;
    for (auto it = m_fileBytes.cbegin(); it != m_fileBytes.cend(); ++it) {
        done += it->first;
        // An unknown total is -1, so such a file counts with the bytes it has so far.
        total += qMax(it->second, it->first);
    }
    m_progress.bytesDone = done;
    m_progress.bytesTotal = total;
    const qint64 fetched = done - m_bytesAtStart;
    const qint64 elapsedMs = m_runClock.isValid() ? m_runClock.elapsed() : 0;
    const bool sizesKnown = std::all_of(m_fileBytes.cbegin(), m_fileBytes.cend(),
        [](const std::pair<qint64, qint64> &bytes) { return bytes.second >= 0; });
    // With 600 of 1000 bytes done, 100 of them held at the start, 500 were fetched; if that took
    // 5000 ms, the other 400 need 400 * 5000 / 500 / 1000 = 4 seconds. In the first second, or
    // with any size unknown, no time is given.
    if (fetched > 0 && elapsedMs > 1000 && sizesKnown)
        m_progress.secondsLeft = (total - done) * elapsedMs / fetched / 1000;
    else
        m_progress.secondsLeft = -1;
}

void OfflinePack::setActivity(Activity activity)
{
    // Emits nothing; callers emit progressChanged() themselves where the change has to be shown.
    m_progress.activity = activity;
}

qint64 OfflinePack::freeBytes() const
{
    // On a fresh installation not even the data folder exists yet: ask about the nearest
    // folder that does. (QDir::cdUp refuses to move to a folder that does not exist, so
    // the walk goes by the path's text.)
    QString path = QFileInfo(m_store.directory()).absoluteFilePath();
    // The walk ends at the root, whose parent is itself, for example on a drive that is not there.
    // Plan::fitsDisk() takes the -1 as unknown and lets the plan pass.
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path)
            return -1;
        path = parent;
    }
    const QStorageInfo storage(path);
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

} // namespace vellora
