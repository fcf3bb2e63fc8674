#pragma once

#include "core/pinned_media.h"
#include "feature/offline/data/pack_downloader.h"
#include "feature/offline/data/pack_store.h"
#include "feature/portfolio/domain/offline_availability.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <optional>

namespace vellora {

// The offline pack of the signed-in account: which projects the user wants on this
// computer, their files, and the downloads that keep the two together.
//
//   prepare(scope)  ─► HEAD of every missing file ─► planReady(plan): files, bytes, free
//                      space, whether it fits (the window shows it before anything is
//                      fetched)
//   start(scope)    ─► scope kept in the pack's list; missing files downloaded off the UI
//                      thread, three at a time ─► progressChanged() … packed
//   cancel()        ─► downloads stop, parts stay; resume() continues them (also after a
//                      restart: a run not cancelled is resumed by the first project list)
//   setProjects()   ─► after every sync: files no wanted project names any more are
//                      removed, missing ones (a changed screenshot, a new project in the
//                      set) fetched
//   clear()         ─► the folder and the scope are gone (logout, the storage settings)
//
// A file counts as packed only once it is whole and renamed into place. Lives on the UI
// thread; the downloader has a thread of its own.
class OfflinePack final : public OfflineAvailability, public PinnedMedia
{
    Q_OBJECT

public:
    enum class Activity { Idle, Measuring, Downloading, Paused };

    struct Plan
    {
        PackScope scope;
        int files = 0;
        qint64 bytes = 0; // of the files whose size the server gave
        int unknownSizes = 0;
        qint64 freeBytes = -1; // on the pack's disk
        qint64 limitBytes = 0; // 0 for none
        qint64 usedBytes = 0;
        bool fitsDisk() const { return freeBytes < 0 || bytes + reserveBytes <= freeBytes; }
        bool fitsLimit() const { return limitBytes <= 0 || usedBytes + bytes <= limitBytes; }
        bool fits() const { return fitsDisk() && fitsLimit(); }
    };

    struct Progress
    {
        Activity activity = Activity::Idle;
        int filesDone = 0;
        int filesTotal = 0;
        qint64 bytesDone = 0;
        qint64 bytesTotal = 0; // of the files whose size is known
        int failed = 0;
        QString lastError;
        qint64 secondsLeft = -1; // -1 while unknown
        int filesLeft() const { return filesTotal - filesDone; }
    };

    // Room left on the disk after a pack, so that the pack never fills it.
    static constexpr qint64 reserveBytes = 200ll * 1024 * 1024;

    explicit OfflinePack(QString directory, QObject *parent = nullptr);
    OfflinePack(QString directory, PackDownloader::Options options, QObject *parent = nullptr);
    ~OfflinePack() override;

    // PinnedMedia
    QString pinnedFile(const QUrl &url) const override;
    // OfflineAvailability: every medium of a wanted project is packed.
    bool isAvailableOffline(const Project &project) const override;
    bool isWanted(const Project &project) const { return m_store.scope().wants(project); }

    void setProjects(const QList<Project> &projects);
    // Files of the account itself (the organisation's logo), packed with any scope so that
    // the top bar looks the same without a network. Takes effect at the next setProjects.
    void setAccountFiles(const QList<QUrl> &files);
    const QList<Project> &projects() const { return m_projects; }

    void prepare(const PackScope &scope);
    void start(const PackScope &scope);
    void cancel();
    void resume();
    // Takes one project out of the pack.
    void removeProject(const Project &project);
    std::expected<void, QString> clear();

    PackScope scope() const { return m_store.scope(); }
    Progress progress() const { return m_progress; }
    qint64 usedBytes() const { return m_store.usedBytes(); }
    QString directory() const { return m_store.directory(); }
    // The most the pack may take; 0 for no limit.
    qint64 limitBytes() const { return m_limitBytes; }
    void setLimitBytes(qint64 bytes) { m_limitBytes = bytes; }
    // Files of wanted projects that are not packed yet.
    QList<QUrl> missingFiles() const;
    // Number of requests the downloader made; for tests and measurements.
    PackDownloader *downloader() const { return m_downloader; }

signals:
    void planReady(const vellora::OfflinePack::Plan &plan);
    void progressChanged();
    // Every file of the scope is packed.
    void packed();

private:
    QSet<QUrl> wantedFiles(const PackScope &scope) const;
    // The wanted files of the kept scope, worked out once per change of list or scope:
    // progress and painting ask often, and a large portfolio has tens of thousands.
    const QSet<QUrl> &wanted() const;
    void forget() const;
    void queueMissing();
    void onMeasured(const QUrl &url, qint64 size);
    void onMeasureDone();
    void onProgressed(const QUrl &url, qint64 received, qint64 total);
    void onFinished(const QUrl &url, const QString &partPath, const QByteArray &validator);
    void onFailed(const QUrl &url, const QString &error);
    void finishRunIfDone();
    // The pack holds its limit or more: nothing more is fetched, whoever asks (a sync
    // brings new files without the pack dialog's check).
    bool overLimit() const { return m_limitBytes > 0 && m_store.usedBytes() >= m_limitBytes; }
    void stopAtLimit();
    void updateEstimate();
    void setActivity(Activity activity);
    void saveList();
    qint64 freeBytes() const;

    PackStore m_store;
    QThread m_thread;
    PackDownloader *m_downloader;
    QList<Project> m_projects;
    QList<QUrl> m_accountFiles;
    qint64 m_limitBytes = 0;
    mutable std::optional<QSet<QUrl>> m_wanted;
    mutable std::optional<QList<QUrl>> m_missing;
    mutable QHash<QString, bool> m_available; // by packKey

    std::optional<Plan> m_plan; // being measured
    QList<QUrl> m_planFiles;
    QSet<QUrl> m_inFlight; // queued or downloading
    QHash<QUrl, std::pair<qint64, qint64>> m_fileBytes; // received, total
    QHash<QUrl, qint64> m_measuredSizes; // by the last prepare()
    Progress m_progress;
    QElapsedTimer m_runClock;
    // Finished files are listed on disk in batches: one write of the list per file would
    // cost more than the file on a fast network.
    QTimer m_saveTimer;
    qint64 m_bytesAtStart = 0;
};

} // namespace vellora
