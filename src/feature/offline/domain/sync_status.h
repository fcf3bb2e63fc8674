#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

namespace vellora {

// Why the last try to sync the list failed.
struct SyncFailure
{
    enum class Kind { NoNetwork, Refused, Busy, ServerError, TimedOut };
    Kind kind = Kind::ServerError;
    QString reason; // the network layer's words, shown in the tooltip
    QDateTime at;
    std::optional<qint64> retryAfterSeconds; // the server's Retry-After, when it sent one

    // The network layer explains a failure in words; the status line needs the kind.
    static Kind kindOf(const QString &reason);
};

// What the status line beside "Syncing..." says: when the list was last synced, and
// whether the latest try failed. A failure never moves the time of the last success.
struct SyncStatus
{
    // Offline: the last try found no network; the list shown is the one of the last sync.
    enum class Level { Neutral, Ok, Offline, Failed, Stale };
    struct Line
    {
        Level level = Level::Neutral;
        QString text;
        QString tooltip;
        bool offersRetry = false;
    };

    std::optional<QDateTime> lastSuccess;
    std::optional<SyncFailure> failure; // the latest try, when it failed
    int staleAfterDays = 7;

    SyncStatus succeeded(const QDateTime &at) const;
    SyncStatus failed(const SyncFailure &failure) const;
    // When an automatic retry is due: only when the server said when, never sooner than
    // a back-off that grows with each automatic retry in a row, and not at all after
    // maxAutomaticRetries of them.
    std::optional<QDateTime> automaticRetryAt() const;
    int automaticRetries = 0; // in a row, since the last success or a try by the user
    static constexpr int maxAutomaticRetries = 5;
    static constexpr qint64 shortestRetrySeconds = 5;
    static constexpr qint64 longestRetrySeconds = 3600;
    Line describe(const QDateTime &now) const;

    // "just now", "5 minutes ago", "3 days ago".
    static QString ago(qint64 seconds);
};

// The status of the signed-in account's syncs, told by the data layer after every try
// and shown by the status line. Schedules the retry the server asked for.
class SyncTracker final : public QObject
{
    Q_OBJECT

public:
    static SyncTracker &instance();
    explicit SyncTracker(QObject *parent = nullptr);

    const SyncStatus &status() const { return m_status; }
    void setStaleAfterDays(int days);
    void reportSuccess(const QDateTime &at = QDateTime::currentDateTime());
    void reportFailure(const QString &reason, std::optional<qint64> retryAfterSeconds = {},
        const QDateTime &at = QDateTime::currentDateTime());
    // The sync that is starting was asked for by the user, not by the retry timer.
    void userRetried();
    // What the retry timer does when it fires: retryDue(), and the try counts as automatic.
    void startAutomaticRetry();
    // Forget everything (logout).
    void reset();

signals:
    void changed();
    // The time the server asked to wait has passed.
    void retryDue();

private:
    void setStatus(SyncStatus status);

    SyncStatus m_status;
    QTimer m_retryTimer;
    bool m_retryRunning = false; // the sync under way was started by the retry timer
};

} // namespace vellora
