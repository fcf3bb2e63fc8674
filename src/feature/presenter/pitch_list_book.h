#pragma once

#include "feature/presenter/pitch_list.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace vellora {

class PitchListStoreService;

// The signed-in account's pitch lists. Every change is written to the store at once; a
// change whose write fails is taken back and reported by a false result, so what the
// user sees is always what is stored. The account is asked for at every use, so that a
// new sign-in shows that account's own lists.
class PitchListBook final : public QObject
{
    Q_OBJECT

public:
    using AccountProbe = std::function<QString()>;

    PitchListBook(std::shared_ptr<PitchListStoreService> store, AccountProbe account,
        QObject *parent = nullptr);

    QList<PitchList> lists() const;
    std::optional<PitchList> list(const QString &id) const;

    // A new list holding the given projects (each once, in order; projects without an
    // identifier are left out). An empty name becomes a free "Pitch N". Returns its id,
    // or "" when it could not be stored.
    QString create(const QString &name, const QList<Project> &projects = {});
    bool rename(const QString &id, const QString &name);
    // Deletes the list; undoRemove() brings back the last one deleted, where it was.
    bool remove(const QString &id);
    bool undoRemove();
    std::optional<PitchList> lastRemoved() const { return m_removed; }

    // False when the project is in the list already (or has no identifier).
    bool addProject(const QString &id, const Project &project);
    bool removeEntry(const QString &id, int index);
    // Moves the entry at from to the position to (both within the list).
    bool moveEntry(const QString &id, int from, int to);
    bool setShowStatus(const QString &id, bool show);
    bool setShowClientName(const QString &id, bool show);
    // Takes the names of the projects that are present, so that a project that later
    // leaves the portfolio is shown by its latest name. Writes only when a name changed.
    void refreshNames(const QList<Project> &projects);

    QString freeName() const;

signals:
    void changed();

private:
    void syncAccount() const;
    bool commit(QList<PitchList> next);
    qsizetype indexOf(const QString &id) const;

    std::shared_ptr<PitchListStoreService> m_store;
    AccountProbe m_account;
    mutable QString m_loadedAccount;
    mutable bool m_loaded = false;
    mutable QList<PitchList> m_lists;
    std::optional<PitchList> m_removed;
    qsizetype m_removedAt = 0;
};

} // namespace vellora
