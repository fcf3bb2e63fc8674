/*
 * Turns the outcome of each sync into a status value, the words of the status line and the time of
 * the next automatic try. SyncStatus only computes: its methods return new values and leave the
 * object as it was. SyncTracker holds the current status and sends nearly every change through
 * setStatus(), which rearms the retry timer and then emits changed(). When the timer fires,
 * startAutomaticRetry() marks the coming try as automatic and emits retryDue(); the report that
 * ends that try feeds the next wait.
 */
#include "feature/offline/domain/sync_status.h"

#include "core/secret_masking.h"

#include <QLocale>

namespace vellora {

// Looks for phrases in any letter case, and the first match wins, so the order of the tests
// matters: a reason with both "refused" and "busy" is Refused. Text with none of the phrases
// counts as ServerError.
SyncFailure::Kind SyncFailure::kindOf(const QString &reason)
{
    const auto has = [&reason](const char *words) {
        return reason.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    if (has("in time"))
        return Kind::TimedOut;
    if (has("no network") || has("could not be found") || has("could not be reached")
        || has("connection to the server failed"))
        return Kind::NoNetwork;
    if (has("refused") || has("did not accept"))
        return Kind::Refused;
    if (has("busy"))
        return Kind::Busy;
    return Kind::ServerError;
}

// Leaves automaticRetries as it is; reportSuccess() sets it back to 0.
SyncStatus SyncStatus::succeeded(const QDateTime &at) const
{
    SyncStatus next = *this;
    next.lastSuccess = at;
    next.failure.reset();
    return next;
}

SyncStatus SyncStatus::failed(const SyncFailure &failure) const
{
    SyncStatus next = *this;
    next.failure = failure;
    return next;
}

// The back-off doubles with each automatic retry: 5, 10, 20, 40, then 80 seconds, and at a count
// of 5 there is no further try. An answer of 0 on the first failure thus waits 5 seconds, one of
// 86400 waits 3600.
std::optional<QDateTime> SyncStatus::automaticRetryAt() const
{
    if (!failure || !failure->retryAfterSeconds || automaticRetries >= maxAutomaticRetries)
        return std::nullopt;
    // A server that says 0 again and again would otherwise be asked again at once, for
    // ever; one that says a day is asked after an hour at most.
    const qint64 backOff = shortestRetrySeconds << qMin(automaticRetries, 10);
    // qBound needs its lower bound below the upper one. A count of 10 would give 5 << 10 = 5120,
    // above 3600, so mind this when raising maxAutomaticRetries past 10.
    const qint64 wait = qBound(backOff, *failure->retryAfterSeconds, longestRetrySeconds);
    // Counted from the failure, not from now, so the tooltip and the timer arrive at the same
    // moment whenever they ask.
    return failure->at.addSecs(qMax(wait, backOff));
}

// Divides whole numbers and so rounds down: 119 seconds is "1 minute ago", 86399 is "23 hours
// ago". A negative age reads "just now".
QString SyncStatus::ago(qint64 seconds)
{
    const auto unit = [](qint64 n, const char *one, const char *many) {
        return n == 1 ? QStringLiteral("1 %1 ago").arg(QLatin1String(one))
                      : QStringLiteral("%1 %2 ago").arg(n).arg(QLatin1String(many));
    };
    if (seconds < 60)
        return QStringLiteral("just now");
    if (seconds < 3600)
        return unit(seconds / 60, "minute", "minutes");
    if (seconds < 86400)
        return unit(seconds / 3600, "hour", "hours");
    return unit(seconds / 86400, "day", "days");
}

namespace {

QString kindText(SyncFailure::Kind kind)
{
    switch (kind) {
    case SyncFailure::Kind::NoNetwork:
        return QStringLiteral("no network");
    case SyncFailure::Kind::Refused:
        return QStringLiteral("access refused");
    case SyncFailure::Kind::Busy:
        return QStringLiteral("server busy");
    case SyncFailure::Kind::ServerError:
        return QStringLiteral("server error");
    case SyncFailure::Kind::TimedOut:
        return QStringLiteral("timed out");
    }
    return {};
}

QString exact(const QDateTime &at)
{
    return QLocale().toString(at, QLocale::LongFormat);
}

} // namespace

SyncStatus::Line SyncStatus::describe(const QDateTime &now) const
{
    Line line;
    const QString lastText = lastSuccess
        ? QStringLiteral("Last successful sync: %1").arg(exact(*lastSuccess))
        : QStringLiteral("The list has never been synced successfully on this computer.");
    // Strictly more than the limit: with 7 days, 604800 seconds is not yet stale and 604801 is.
    const bool stale = lastSuccess && lastSuccess->secsTo(now) > qint64(staleAfterDays) * 86400;

    if (failure) {
        line.level = Level::Failed;
        line.offersRetry = true;
        line.text = QStringLiteral("Sync failed: %1").arg(kindText(failure->kind));
        if (failure->kind == SyncFailure::Kind::NoNetwork
            && failure->reason.contains(u"no network", Qt::CaseInsensitive)) {
            // This computer has no network (a train, a client's meeting room): not a
            // fault of anyone's, and what the presenter needs is how old the list is. A
            // server that cannot be reached over a working network stays a failure.
            line.level = Level::Offline;
            line.text = lastSuccess ? QStringLiteral("Offline · synced %1")
                                          .arg(ago(qMax<qint64>(0, lastSuccess->secsTo(now))))
                                    : QStringLiteral("Offline · not synced yet");
        }
        QStringList tip { failure->reason, lastText };
        if (const auto retry = automaticRetryAt())
            tip.append(QStringLiteral("The server asked to wait; the next try is at %1.")
                           .arg(QLocale().toString(retry->time(), QLocale::ShortFormat)));
        else if (failure->retryAfterSeconds)
            tip.append(QStringLiteral("No automatic retry: the server asked to wait %1 times in "
                                      "a row. Choose Retry to try again.")
                           .arg(automaticRetries));
        else
            tip.append(QStringLiteral("No automatic retry: the server gave no time to wait."));
        line.tooltip = tip.join(u'\n');
    } else if (lastSuccess) {
        line.level = Level::Ok;
        line.text = QStringLiteral("Synced %1").arg(ago(qMax<qint64>(0, lastSuccess->secsTo(now))));
        line.tooltip = lastText;
    } else {
        line.level = Level::Neutral;
        line.text = QStringLiteral("Not synced yet");
        line.tooltip = lastText;
    }
    // Runs last so that it replaces the level and text chosen above, while the tooltip stays. A
    // refused sync after nine days reads "Not synced for 9 days (access refused)".
    if (stale) {
        // Whatever the latest try did, a list this old is what the user must know first.
        line.level = Level::Stale;
        line.offersRetry = true;
        line.text = QStringLiteral("Not synced for %1 days").arg(lastSuccess->secsTo(now) / 86400);
        if (failure)
            line.text += QStringLiteral(" (%1)").arg(kindText(failure->kind));
    }
    return line;
}

SyncTracker &SyncTracker::instance()
{
    static SyncTracker tracker;
    return tracker;
}

SyncTracker::SyncTracker(QObject *parent)
    : QObject(parent)
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &SyncTracker::startAutomaticRetry);
}

void SyncTracker::setStaleAfterDays(int days)
{
    SyncStatus next = m_status;
    next.staleAfterDays = qMax(1, days);
    setStatus(next);
}

void SyncTracker::reportSuccess(const QDateTime &at)
{
    SyncStatus next = m_status.succeeded(at);
    next.automaticRetries = 0;
    m_retryRunning = false;
    setStatus(next);
}

// The flag is set before the signal, since a directly connected receiver may report its failure
// before emit returns.
void SyncTracker::startAutomaticRetry()
{
    m_retryRunning = true;
    emit retryDue();
}

// Changes the count in place, so nothing is emitted and the timer is left as it was.
void SyncTracker::userRetried()
{
    m_retryRunning = false;
    m_status.automaticRetries = 0;
}

void SyncTracker::reportFailure(
    const QString &reason, std::optional<qint64> retryAfterSeconds, const QDateTime &at)
{
    // The reason is shown in the tooltip, and may be the server's own words.
    const QString shown = maskSecrets(reason);
    SyncStatus next = m_status.failed({ SyncFailure::kindOf(shown), shown, at, retryAfterSeconds });
    // Only a failure of a sync the timer started counts against the automatic retries.
    if (m_retryRunning)
        ++next.automaticRetries;
    // Cleared so that one firing of the timer counts for one failure at most.
    m_retryRunning = false;
    setStatus(next);
}

void SyncTracker::reset()
{
    SyncStatus next;
    next.staleAfterDays = m_status.staleAfterDays;
    setStatus(next);
}

// The old timer is stopped first, because the new status may have no retry at all. A retry time
// already past gives a wait of 0, and listeners of changed() find the status and the timer up to
// date.
void SyncTracker::setStatus(SyncStatus status)
{
    m_status = std::move(status);
    m_retryTimer.stop();
    if (const auto retry = m_status.automaticRetryAt())
        m_retryTimer.start(std::chrono::milliseconds(
            qMax<qint64>(0, QDateTime::currentDateTime().msecsTo(*retry))));
    emit changed();
}

} // namespace vellora
