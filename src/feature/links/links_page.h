#pragma once

#include "feature/links/link_entry.h"
#include "feature/links/links_api.h"

#include <QDateTime>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace vellora {

// The organisation's public links, newest first: projects, created, expiry, views, last
// viewed and state, with copy, open, extend and revoke (after a confirmation in the page).
// Under the list, the chosen link's visits (when, how long) and its projects ranked by
// the time they were on the prospect's screen.
//
//   shown ─► "Loading links..." ─► list, or "No links yet"
//   the server cannot be reached ─► the last list stays, marked with the time it was
//                                   fetched; changes wait until the server answers again
//   Revoke ─► confirmation bar ─► Revoke: the server, then the list again
//                               └► Cancel / Escape: nothing
//
// Keys: arrows move in the list, Ctrl+C copies, Enter opens in the browser, Delete asks
// to revoke, F5 reloads, Escape (or Alt+Left) goes back.
class LinksPage final : public QWidget
{
    Q_OBJECT

public:
    explicit LinksPage(std::shared_ptr<LinksApi> api, QWidget *parent = nullptr);
    ~LinksPage() override;

    // Seams: where "Open in browser" goes, and where "Back" goes.
    std::function<void(const QUrl &)> openUrl;
    std::function<void()> onBack;
    // Seams for the setting of the opened-link notices; its box shows when both are set.
    std::function<bool()> noticesEnabled;
    std::function<void(bool)> setNoticesEnabled;
    // Chooses the link in the list, now or once the list comes.
    void selectLink(const QString &link);

    void reload();
    const QList<LinkEntry> &links() const { return m_links; }
    bool isOffline() const { return m_offline; }
    bool isBusy() const { return m_busy; }
    QString statusText() const;

    QTreeWidget *list() const { return m_list; }
    QWidget *confirmBar() const { return m_confirm; }

    static QString stateText(LinkEntry::State state);
    // Whether "Open in browser" hands the link to the desktop; and the link as shown.
    static bool isOpenable(const QString &link);
    static QString shownAddress(const QString &link);
    static QString timeText(const std::optional<QDateTime> &time, const QString &none);
    // "2 min 5 s", "40 s", "1 h 3 min".
    static QString durationText(qint64 seconds);
    // The chosen link's visits and its projects by attention, or "" for a server that
    // does not report them.
    static QString attentionText(const LinkEntry &entry);
    QLabel *attentionLabel() const { return m_attention; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> load();
    QCoro::Task<void> revokeSelected();
    QCoro::Task<void> extendSelected();
    using Rows = std::vector<std::unique_ptr<QTreeWidgetItem>>;
    static Rows makeRows(const QList<LinkEntry> &links);
    void showLinks(const QList<LinkEntry> &links, Rows rows);
    void setStatus(const QString &text, bool warning = false);
    const LinkEntry *selected() const;
    void copySelected();
    void openSelected();
    void askToRevoke();
    void cancelRevoke();
    void updateActions();

    std::shared_ptr<LinksApi> m_api;
    QList<LinkEntry> m_links;
    bool m_loadedOnce = false;
    bool m_offline = false;
    bool m_busy = false;
    QDateTime m_fetchedAt;

    QAbstractButton *m_back;
    QAbstractButton *m_refresh;
    QLabel *m_status;
    QStackedWidget *m_body;
    QTreeWidget *m_list;
    QLabel *m_empty;
    QLabel *m_address;
    QLabel *m_attention;
    QCheckBox *m_notices;
    QString m_wantedLink;
    QAbstractButton *m_copy;
    QAbstractButton *m_open;
    QComboBox *m_extendDays;
    QAbstractButton *m_extend;
    QAbstractButton *m_revoke;
    QWidget *m_confirm;
    QLabel *m_confirmText;
    QAbstractButton *m_confirmRevoke;
    QAbstractButton *m_confirmCancel;
};

} // namespace vellora
