#pragma once

#include "feature/links/links_api.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

namespace vellora {

// Learns, while the client runs, that a link was opened: it asks for the links now and
// then (every minute, backing off to a quarter of an hour while the server cannot be
// reached) and says so when a link's count of real views grows. Views before the first
// answer were seen in the Links page already and raise nothing; a link raises at most one
// notice an hour however often it is opened.
class LinkWatcher final : public QObject
{
    Q_OBJECT

public:
    static constexpr int everyMs = 60 * 1000;
    static constexpr int longestWaitMs = 15 * 60 * 1000;
    static constexpr qint64 quietMs = 3600 * 1000;

    explicit LinkWatcher(std::shared_ptr<LinksApi> api, QObject *parent = nullptr);

    // Seam: the time now.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // While this says no (the user turned the notices off), the server is not asked, and
    // the views counted meanwhile raise nothing when it says yes again.
    std::function<bool()> active;

    void start();
    void stop();
    // One round: asks the server and raises what changed.
    QCoro::Task<void> poll();
    int nextWaitMs() const { return m_waitMs; }

    // "Opened: Harbor App, Atlas — 3 min ago".
    static QString noticeText(const LinkEntry &entry, const QDateTime &now);

signals:
    void opened(const QString &link, const QString &text);

private:
    void schedule();

    std::shared_ptr<LinksApi> m_api;
    QTimer m_timer;
    int m_waitMs = everyMs;
    bool m_polling = false;
    bool m_knowsCounts = false;
    QHash<QString, qint64> m_views;
    QHash<QString, QDateTime> m_lastNotice;
};

} // namespace vellora
