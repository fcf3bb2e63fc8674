#pragma once

#include "feature/offline/data/offline_pack.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QPainter;
class QSpinBox;

namespace vellora {

QString formatBytes(qint64 bytes);
QString formatTimeLeft(qint64 seconds);

// The menu's icon for the offline entries: an arrow into a tray.
void paintOfflineIcon(QPainter &painter, const QRectF &box, const QColor &color);

// A row along the page's foot while the pack has work: what is being fetched, files and
// bytes, a progress bar and the time left, with Cancel; "paused" with Resume when a run was
// cancelled or files failed. Hidden when the pack is complete or empty.
class PackStatusStrip final : public QWidget
{
    Q_OBJECT

public:
    explicit PackStatusStrip(OfflinePack &pack, QWidget *parent = nullptr);

    QLabel *text() const { return m_text; }
    QProgressBar *bar() const { return m_bar; }
    QPushButton *actionButton() const { return m_action; }

private:
    void refresh();

    OfflinePack &m_pack;
    QLabel *m_text;
    QProgressBar *m_bar;
    QPushButton *m_action;
};

// A dialog over the window: a veil, a white box with a title, a text and buttons.
// Escape or a click on the veil closes it.
class OfflineDialog final : public QWidget
{
    Q_OBJECT

public:
    // How a button looks: the main action, another one, or one that deletes something.
    enum class Role { Secondary, Primary, Destructive };

    OfflineDialog(QWidget *over, const QString &title);
    QWidget *content() const { return m_content; }
    // Adds a button to the bottom row; the first added is the leftmost.
    QPushButton *addButton(const QString &label, bool primary, std::function<void()> onClick);
    QPushButton *addButton(const QString &label, Role role, std::function<void()> onClick);
    QLabel *addText(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_box;
    QWidget *m_content;
    QWidget *m_buttons;
};

// Asks the size of what `scope` adds to the pack, then offers to fetch it: files, bytes
// and the free space are shown before anything is downloaded, and Download stays off when it
// does not fit on the disk or within the pack's limit.
OfflineDialog *showPackDialog(
    QWidget *over, OfflinePack &pack, const PackScope &scope, const QString &subject);

// The picture cache as the storage settings see it.
struct CacheControls
{
    std::function<qint64()> usedBytes;
    std::function<void()> clear;
    std::function<qint64()> limitBytes;
    std::function<void(qint64)> setLimitBytes;
};

// Asks before the offline pack is deleted, with its size; "Empty the pack" deletes it.
OfflineDialog *showEmptyPackConfirmation(QWidget *over, OfflinePack &pack);

// Space taken by the offline pack and by the picture cache, a button to empty each (the
// pack after a confirmation), and the limit of each.
OfflineDialog *showStorageDialog(QWidget *over, OfflinePack &pack, CacheControls cache,
    std::function<void(qint64)> setPackLimit);

// The details page's word on one project: "Available offline", the download under way,
// or a button that offers to make it available offline.
class OfflineDetailsBadge final : public QWidget
{
    Q_OBJECT

public:
    OfflineDetailsBadge(OfflinePack &pack, Project project, QWidget *parent = nullptr);
    QLabel *label() const { return m_label; }
    QPushButton *button() const { return m_button; }

private:
    void refresh();

    OfflinePack &m_pack;
    Project m_project;
    QLabel *m_label;
    QPushButton *m_button;
};

} // namespace vellora
