#pragma once

#include "feature/presenter/presenter_context.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;

namespace vellora {

class PresenterSession;

// The pitch lists of the signed-in account: the lists on the left (make one empty, from
// the grid's current selection or from the favourites; rename; delete with undo), the
// chosen list's projects on the right (reorder by drag or Alt+Up/Alt+Down, remove with
// Delete; projects gone from the portfolio are shown as gone), and what to do with it:
// present it (F5) or make a public link of it.
class PitchListsPage final : public QWidget
{
    Q_OBJECT

public:
    PitchListsPage(PresenterContext context, QString selectId = {}, QWidget *parent = nullptr);
    ~PitchListsPage() override;

    QString currentListId() const;
    void selectList(const QString &id);

    void createEmpty();
    void createFromSelection();
    void createFromFavourites();
    void renameCurrent();
    void deleteCurrent();
    void undoDelete();
    void moveEntry(int delta);
    void removeEntry();
    PresenterSession *presentCurrent();
    void makeLinkOfCurrent();
    void close();

    QListWidget *listView() const { return m_lists; }
    QListWidget *entryView() const { return m_entries; }
    QWidget *undoBar() const { return m_undoBar; }
    QPushButton *presentButton() const { return m_present; }
    QPushButton *linkButton() const { return m_link; }
    QComboBox *linkExpiryBox() const { return m_linkExpiry; }
    QLabel *offlineNote() const { return m_offlineNote; }
    QCheckBox *statusBox() const { return m_showStatus; }
    QCheckBox *clientBox() const { return m_showClient; }

    // Asks for a list's name; tests answer it here. Returns nothing when cancelled.
    static inline std::function<std::optional<QString>(QWidget *parent, const QString &current)>
        askName;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void rebuildEntries();
    void afterCreate(const QString &id);
    void saveFailed();
    std::optional<QString> nameFor(const QString &current);

    PresenterContext m_context;
    QString m_selectedId;
    bool m_rebuilding = false;
    QListWidget *m_lists;
    QListWidget *m_entries;
    QLabel *m_title;
    QLabel *m_empty;
    QCheckBox *m_showStatus;
    QCheckBox *m_showClient;
    QToolButton *m_new;
    QPushButton *m_rename;
    QPushButton *m_delete;
    QPushButton *m_up;
    QPushButton *m_down;
    QPushButton *m_remove;
    QPushButton *m_present;
    QPushButton *m_link;
    QComboBox *m_linkExpiry;
    QLabel *m_offlineNote;
    QWidget *m_undoBar;
    QLabel *m_undoText;
};

} // namespace vellora
