/*
 * Checks how a sync status is put into words for the user and how a tracker plans automatic
 * retries after failures. The table test builds SyncStatus values relative to a fixed noon, passes
 * the same noon to describe() and compares level, text, tooltip and retry offer. The other tests
 * drive a SyncTracker through successes, failures and retries and read status() between the steps,
 * because each report changes what the next one does. One of them waits for the real retry timer;
 * the back-off test steps through the tries by hand.
 */
#include "feature/offline/domain/sync_status.h"

#include <QSignalSpy>
#include <QTest>

using namespace vellora;

// Lets SyncStatus be the type of a test table column. The macro has to stand at global scope,
// outside the anonymous namespace.
Q_DECLARE_METATYPE(vellora::SyncStatus)

namespace {

// A fixed moment keeps ages exact: the texts depend on the distance to this value, not on when the
// tests run.
const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(12, 0));

// The kind is worked out from the sentence itself, so the wording in the rows decides which short
// text is expected. The failure lies 30 seconds before now; with a retryAfter of 120 the try is
// therefore due 90 seconds after now.
SyncFailure failure(const char *words, std::optional<qint64> retryAfter = {})
{
    const QString reason = QString::fromUtf8(words);
    return { SyncFailure::kindOf(reason), reason, now.addSecs(-30), retryAfter };
}

} // namespace

class SyncStatusTests : public QObject
{
    Q_OBJECT

private slots:
    void line_data();
    void line();
    void failureNeverMovesTheLastSuccess();
    void retryAfterSchedulesOneAutomaticTry();
    void automaticRetries_backOffAndStop_data();
    void automaticRetries_backOffAndStop();
};

void SyncStatusTests::line_data()
{
    QTest::addColumn<SyncStatus>("status");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltipHas");
    QTest::addColumn<bool>("retry");

    const auto synced = [](qint64 secondsAgo) {
        SyncStatus status;
        status.lastSuccess = now.addSecs(-secondsAgo);
        return status;
    };
    // Each failure comes on top of a success 300 seconds old, which is where "synced 5 minutes
    // ago" in the offline row comes from.
    const auto failed = [&](const char *reason, std::optional<qint64> retryAfter = {}) {
        return synced(300).failed(failure(reason, retryAfter));
    };
    using L = SyncStatus::Level;

    QTest::newRow("never synced") << SyncStatus {} << int(L::Neutral) << "Not synced yet"
                                  << "never been synced" << false;
    QTest::newRow("synced just now") << synced(5) << int(L::Ok) << "Synced just now"
                                     << "Last successful sync" << false;
    // 320 seconds are 5 minutes and 20 seconds; the rest is dropped from the text.
    QTest::newRow("synced 5 minutes ago")
        << synced(5 * 60 + 20) << int(L::Ok) << "Synced 5 minutes ago"
        << "Last successful sync" << false;
    QTest::newRow("synced 1 hour ago") << synced(3600) << int(L::Ok) << "Synced 1 hour ago"
                                       << "Last successful sync" << false;
    QTest::newRow("no network") << failed("This computer has no network connection.")
                                << int(L::Offline) << "Offline · synced 5 minutes ago"
                                << "no network connection" << true;
    // A server that can't be reached counts as Failed, not Offline, although its short text also
    // speaks of the network.
    QTest::newRow("unreachable") << failed(
        "The server could not be reached. Please try again later.")
                                 << int(L::Failed) << "Sync failed: no network"
                                 << "could not be reached" << true;
    QTest::newRow("code refused") << failed("The server refused the access code.") << int(L::Failed)
                                  << "Sync failed: access refused"
                                  << "No automatic retry" << true;
    QTest::newRow("forbidden") << failed("The server refused access.") << int(L::Failed)
                               << "Sync failed: access refused"
                               << "refused access" << true;
    QTest::newRow("server error") << failed(
        "The server had an internal error. Please try again later.")
                                  << int(L::Failed) << "Sync failed: server error"
                                  << "internal error" << true;
    QTest::newRow("busy, with Retry-After")
        << failed("The server is busy. Please try again later.", 120) << int(L::Failed)
        << "Sync failed: server busy"
        << "the next try is at" << true;
    QTest::newRow("timed out (deadline)")
        << failed("The server did not answer in time. Please try again later.") << int(L::Failed)
        << "Sync failed: timed out"
        << "did not answer in time" << true;
    QTest::newRow("never synced and failing")
        << SyncStatus {}.failed(failure("This computer has no network connection."))
        << int(L::Offline) << "Offline · not synced yet"
        << "never been synced" << true;
    // Exactly seven days still counts as Ok under the default setting. The next row, eight days
    // and a minute old, is Stale.
    QTest::newRow("7 days is not yet stale")
        << synced(7 * 86400) << int(L::Ok) << "Synced 7 days ago"
        << "Last successful sync" << false;
    QTest::newRow("stale") << synced(8 * 86400 + 60) << int(L::Stale) << "Not synced for 8 days"
                           << "Last successful sync" << true;
    // Staleness outranks the failure: the level is Stale rather than Failed, and the reason moves
    // into parentheses behind the age.
    SyncStatus staleFailing = synced(9 * 86400).failed(failure("The server refused access."));
    QTest::newRow("stale and failing")
        << staleFailing << int(L::Stale) << "Not synced for 9 days (access refused)"
        << "refused access" << true;
    // One second past a limit of two days is enough to be stale, while the text still counts whole
    // days.
    SyncStatus shortSetting = synced(2 * 86400 + 1);
    shortSetting.staleAfterDays = 2;
    QTest::newRow("stale after a shorter setting")
        << shortSetting << int(L::Stale) << "Not synced for 2 days"
        << "" << true;
}

void SyncStatusTests::line()
{
    QFETCH(SyncStatus, status);
    QFETCH(int, level);
    QFETCH(QString, text);
    QFETCH(QString, tooltipHas);
    QFETCH(bool, retry);
    const SyncStatus::Line line = status.describe(now);
    QCOMPARE(int(line.level), level);
    QCOMPARE(line.text, text);
    // The tooltip is matched by a fragment, so the rest of its wording may change; the full
    // tooltip is printed when the fragment is missing.
    QVERIFY2(line.tooltip.contains(tooltipHas), qPrintable(line.tooltip));
    QCOMPARE(line.offersRetry, retry);
}

void SyncStatusTests::failureNeverMovesTheLastSuccess()
{
    SyncTracker tracker;
    const QDateTime success = now.addSecs(-3600);
    tracker.reportSuccess(success);
    tracker.reportFailure(u"The server is busy. Please try again later."_qs, {}, now);
    QCOMPARE(tracker.status().lastSuccess, success);
    QVERIFY(tracker.status().failure);
    QVERIFY(!tracker.status().automaticRetryAt()); // no Retry-After: no automatic try
    tracker.reportSuccess(now);
    QCOMPARE(tracker.status().lastSuccess, now);
    QVERIFY(!tracker.status().failure);
}

void SyncStatusTests::retryAfterSchedulesOneAutomaticTry()
{
    SyncTracker tracker;
    QSignalSpy due(&tracker, &SyncTracker::retryDue);
    tracker.reportFailure(u"The server is busy. Please try again later."_qs, 1);
    QCOMPARE(due.count(), 0); // not at once: the server asked to wait
    // Never sooner than the shortest back-off, whatever the server says.
    QCOMPARE(tracker.status().failure->at.secsTo(*tracker.status().automaticRetryAt()),
        SyncStatus::shortestRetrySeconds);
    // A Retry-After of 1 is raised to the shortest back-off, so the timeout must be longer than
    // that wait.
    QTRY_COMPARE_WITH_TIMEOUT(due.count(), 1, 8000);
    // A success in the meantime calls the try off.
    tracker.reportFailure(u"The server is busy. Please try again later."_qs, 1);
    tracker.reportSuccess();
    // Lets pending events run once, so that work queued by the two reports is done before the
    // check.
    QTest::qWait(0);
    QVERIFY(!tracker.status().automaticRetryAt());
}

void SyncStatusTests::automaticRetries_backOffAndStop_data()
{
    QTest::addColumn<qint64>("retryAfter");
    QTest::addColumn<QList<qint64>>("waits"); // before each automatic try, then none
    // The lower bound doubles with each automatic try, from 5 to 80 seconds, and after five tries
    // there are no more.
    QTest::newRow("0 again and again") << qint64(0) << QList<qint64> { 5, 10, 20, 40, 80 };
    // The longer of the server's wait and the back-off counts: 7 beats 5 for the first try, then
    // 10 beats 7.
    QTest::newRow("7") << qint64(7) << QList<qint64> { 7, 10, 20, 40, 80 };
    // A wait of 86400 seconds is cut to an hour, which is still longer than each back-off step.
    QTest::newRow("a day") << qint64(86400) << QList<qint64> { 3600, 3600, 3600, 3600, 3600 };
}

void SyncStatusTests::automaticRetries_backOffAndStop()
{
    QFETCH(qint64, retryAfter);
    QFETCH(QList<qint64>, waits);
    SyncTracker tracker;
    QSignalSpy due(&tracker, &SyncTracker::retryDue);
    const QString busy = u"The server is busy. Please try again later."_qs;
    tracker.reportFailure(busy, retryAfter, now);
    for (const qint64 wait : waits) {
        const auto at = tracker.status().automaticRetryAt();
        QVERIFY(at);
        QCOMPARE(now.secsTo(*at), wait);
        // What the retry timer does when it fires, without waiting for it; the try fails.
        tracker.startAutomaticRetry();
        // Reported with the same moment again, so the next wait is measured from now and comes out
        // as a whole table value.
        tracker.reportFailure(busy, retryAfter, now);
    }
    // Each startAutomaticRetry() announces one try, giving five signals for five waits. The
    // failure reported after the fifth plans no sixth.
    QCOMPARE(due.count(), waits.size());
    QVERIFY(!tracker.status().automaticRetryAt());
    const SyncStatus::Line line = tracker.status().describe(now);
    QVERIFY2(line.tooltip.contains(u"Choose Retry"_qs), qPrintable(line.tooltip));
    // The user's own Retry starts the count again.
    tracker.userRetried();
    tracker.reportFailure(busy, retryAfter, now);
    QVERIFY(tracker.status().automaticRetryAt());
}

QTEST_GUILESS_MAIN(SyncStatusTests)
#include "sync_status_tests.moc"
