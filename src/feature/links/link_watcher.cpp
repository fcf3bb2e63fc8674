/*
 * Asks for the links round by round and emits a notice when a link's view count has grown. start()
 * runs a round at once; after that poll() sets a single-shot timer for the next one, so the wait
 * can change between rounds. m_views holds the last count per link and m_lastNotice the time of
 * its last notice.
 */
#include "feature/links/link_watcher.h"

#include <QPointer>

namespace vellora {

LinkWatcher::LinkWatcher(std::shared_ptr<LinksApi> api, QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
}

void LinkWatcher::start()
{
    m_waitMs = everyMs;
    if (!m_polling)
        poll();
}

void LinkWatcher::stop()
{
    m_timer.stop();
}

void LinkWatcher::schedule()
{
    m_timer.start(m_waitMs);
}

QString LinkWatcher::noticeText(const LinkEntry &entry, const QDateTime &now)
{
    // A notice has room for a few names.
    constexpr qsizetype named = 3;
    QString projects = entry.projects.isEmpty()
        ? QStringLiteral("a portfolio link")
        : entry.projects.first(std::min(named, entry.projects.size())).join(u", "_qs);
    if (entry.projects.size() > named)
        projects += QStringLiteral(" and %1 more").arg(entry.projects.size() - named);
    QString when = QStringLiteral("just now");
    if (entry.lastViewed && entry.lastViewed->isValid()) {
        // A view stamped later than now gives 0 and reads "just now"; 119 minutes read "1 h ago".
        const qint64 minutes = std::max<qint64>(0, entry.lastViewed->secsTo(now) / 60);
        if (minutes >= 60)
            when = QStringLiteral("%1 h ago").arg(minutes / 60);
        else if (minutes >= 1)
            when = QStringLiteral("%1 min ago").arg(minutes);
    }
    return QStringLiteral("Opened: %1 — %2").arg(projects, when);
}

QCoro::Task<void> LinkWatcher::poll()
{
    if (m_polling)
        co_return;
    if (active && !active()) {
        // Forgetting the counts makes the next answer a fresh baseline.
        m_knowsCounts = false;
        m_views.clear();
        schedule();
        co_return;
    }
    m_polling = true;
    // The watcher may be destroyed while the request is awaited, so no member is touched
    // afterwards until this has been checked.
    QPointer<LinkWatcher> self(this);
    const std::shared_ptr<LinksApi> api = m_api;
    const std::optional<LinksAnswer> answer = co_await api->fetchLinks();
    if (!self)
        co_return;
    m_polling = false;
    if (!answer) {
        // Failures in a row wait 2, 4, 8 and then 15 minutes.
        m_waitMs = std::min(m_waitMs * 2, longestWaitMs);
        schedule();
        co_return;
    }
    m_waitMs = everyMs;
    const QDateTime time = now();
    for (const LinkEntry &entry : answer->links) {
        // In the first answer a link is compared with its own count, so nothing has grown; later
        // an unknown link starts from 0, and one that arrives with 2 views raises a notice.
        const qint64 before = m_views.value(entry.link, m_knowsCounts ? 0 : entry.views);
        // Stored before the checks below, so views during the quiet hour are not announced after
        // it.
        m_views.insert(entry.link, entry.views);
        if (entry.views <= before || entry.state != LinkEntry::State::Active)
            continue;
        const auto last = m_lastNotice.constFind(entry.link);
        if (last != m_lastNotice.cend() && last->msecsTo(time) < quietMs)
            continue;
        m_lastNotice.insert(entry.link, time);
        emit opened(entry.link, noticeText(entry, time));
    }
    m_knowsCounts = true;
    schedule();
}

} // namespace vellora
