#pragma once

#include "feature/offline/domain/sync_status.h"

#include <QTimer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace vellora {

// The top bar's word on the list: "Synced 5 minutes ago" (the exact time in the tooltip),
// "Sync failed: no network" with Retry, or a warning when the list is days old.
class SyncStatusLine final : public QWidget
{
    Q_OBJECT

public:
    SyncStatusLine(SyncTracker &tracker, std::function<void()> retry, QWidget *parent = nullptr);

    QLabel *text() const { return m_text; }
    QPushButton *retryButton() const { return m_retry; }
    SyncStatus::Level level() const { return m_level; }
    // Draws the line again as of now (the tracker's changes and a minute's tick do this).
    void refresh();

private:
    SyncTracker &m_tracker;
    QLabel *m_text;
    QPushButton *m_retry;
    QTimer m_tick;
    SyncStatus::Level m_level = SyncStatus::Level::Neutral;
};

} // namespace vellora
