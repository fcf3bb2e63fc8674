/*
 * Shows the state of a SyncTracker as one line of text with a Retry button. The tracker's changed
 * signal and a 30-second timer both lead to refresh(), which asks the tracker for its status as of
 * now and redraws everything from that answer. Retries run the other way: a click or the tracker's
 * retryDue signal calls the callback given at construction.
 */
#include "feature/offline/presentation/sync_status_line.h"

#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace vellora {

SyncStatusLine::SyncStatusLine(SyncTracker &tracker, std::function<void()> retry, QWidget *parent)
    : QWidget(parent)
    , m_tracker(tracker)
    , m_text(new QLabel(this))
    , m_retry(new QPushButton(QStringLiteral("Retry"), this))
{
    setObjectName(QStringLiteral("syncStatusLine"));
    m_text->setObjectName(QStringLiteral("syncStatusText"));
    m_text->setTextFormat(Qt::PlainText);
    m_retry->setObjectName(QStringLiteral("syncStatusRetry"));
    m_retry->setCursor(Qt::PointingHandCursor);
    m_retry->setFlat(true);
    m_retry->setStyleSheet(QStringLiteral("QPushButton { color: white; text-decoration: underline; "
                                          "border: none; padding: 0 4px; }"));
    // The tracker hears of the click before the retry starts. The callback may be empty, and
    // calling an empty std::function throws, hence the check.
    connect(m_retry, &QPushButton::clicked, this, [this, retry] {
        m_tracker.userRetried();
        if (retry)
            retry();
    });
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_text);
    layout->addWidget(m_retry);
    connect(&tracker, &SyncTracker::changed, this, &SyncStatusLine::refresh);
    // The server's Retry-After: the try it asked for is made without the user.
    connect(&tracker, &SyncTracker::retryDue, this, [retry] {
        if (retry)
            retry();
    });
    // "5 minutes ago" must not stay at five minutes.
    m_tick.setInterval(30'000);
    connect(&m_tick, &QTimer::timeout, this, &SyncStatusLine::refresh);
    m_tick.start();
    refresh();
}

void SyncStatusLine::refresh()
{
    const SyncStatus::Line line = m_tracker.status().describe(QDateTime::currentDateTime());
    m_level = line.level;
    m_text->setText(line.text);
    setToolTip(line.tooltip);
    m_text->setToolTip(line.tooltip);
    // On the dark top bar: the theme's red reads at only 3.4:1 there.
    QColor color = Theme::mutedOnDark();
    // A level not named here, such as Neutral, keeps the muted colour.
    if (line.level == SyncStatus::Level::Ok || line.level == SyncStatus::Level::Offline)
        color = Qt::white;
    else if (line.level == SyncStatus::Level::Failed || line.level == SyncStatus::Level::Stale)
        color = Theme::redOnDark();
    // Only the text colour is replaced in a copy of the palette, so its other roles stay as they
    // are.
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, color);
    m_text->setPalette(palette);
    m_retry->setVisible(line.offersRetry);
}

} // namespace vellora
