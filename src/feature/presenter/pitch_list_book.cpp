/*
 * Keeps one account's pitch lists in memory and edits them by copy and replace. An edit looks up
 * its list, changes a copy of the cached lists and passes the copy to commit(), which stores it,
 * then swaps it in and emits changed(). Readers and edits alike first go through syncAccount(),
 * which reloads the cache when the account differs, so an index is good only for the cache it was
 * just found in.
 */
#include "feature/presenter/pitch_list_book.h"

#include "feature/presenter/pitch_list_store_service.h"

#include <QSet>
#include <QUuid>

namespace vellora {

PitchListBook::PitchListBook(
    std::shared_ptr<PitchListStoreService> store, AccountProbe account, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_account(std::move(account))
{
}

void PitchListBook::syncAccount() const
{
    const QString account = m_account ? m_account() : QString();
    // The flag is needed because m_loadedAccount starts out empty: an empty account name would
    // otherwise match it at once and its stored lists would not be read.
    if (m_loaded && account == m_loadedAccount)
        return;
    m_loadedAccount = account;
    m_loaded = true;
    const std::optional<Json> stored = m_store->lists(account);
    m_lists = stored ? PitchLists::fromJson(*stored) : QList<PitchList> {};
}

QList<PitchList> PitchListBook::lists() const
{
    syncAccount();
    return m_lists;
}

qsizetype PitchListBook::indexOf(const QString &id) const
{
    // Syncing here lets callers use the index on m_lists directly afterwards.
    syncAccount();
    for (qsizetype i = 0; i < m_lists.size(); ++i)
        if (m_lists.at(i).id == id)
            return i;
    return -1;
}

std::optional<PitchList> PitchListBook::list(const QString &id) const
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    return m_lists.at(index);
}

bool PitchListBook::commit(QList<PitchList> next)
{
    syncAccount();
    // Storing comes before the swap, so a failed write leaves m_lists as it was and emits nothing.
    if (!m_store->storeLists(m_loadedAccount, PitchLists::toJson(next)))
        return false;
    m_lists = std::move(next);
    emit changed();
    return true;
}

QString PitchListBook::freeName() const
{
    syncAccount();
    QSet<QString> taken;
    // Names are compared without regard to case, and gaps are filled: with "pitch 1" and "Pitch 3"
    // taken, the result is "Pitch 2".
    for (const PitchList &list : m_lists)
        taken.insert(list.name.toCaseFolded());
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("Pitch %1").arg(n);
        if (!taken.contains(name.toCaseFolded()))
            return name;
    }
}

QString PitchListBook::create(const QString &name, const QList<Project> &projects)
{
    PitchList list;
    list.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    list.name = name.trimmed().isEmpty() ? freeName() : name.trimmed();
    QSet<QString> seen;
    for (const Project &project : projects) {
        // The first occurrence wins: identifiers A, B, A give the entries A, B.
        if (project.uniqueId.isEmpty() || seen.contains(project.uniqueId))
            continue;
        seen.insert(project.uniqueId);
        list.entries.append({ project.uniqueId, project.projectName });
    }
    QList<PitchList> next = lists();
    next.append(list);
    return commit(std::move(next)) ? list.id : QString();
}

bool PitchListBook::rename(const QString &id, const QString &name)
{
    const qsizetype index = indexOf(id);
    if (index < 0 || name.trimmed().isEmpty())
        return false;
    // The copy shares its data with m_lists until it is written to, so the edit does not touch the
    // cache before commit() succeeds.
    QList<PitchList> next = m_lists;
    next[index].name = name.trimmed();
    return commit(std::move(next));
}

bool PitchListBook::remove(const QString &id)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return false;
    QList<PitchList> next = m_lists;
    const PitchList removed = next.takeAt(index);
    if (!commit(std::move(next)))
        return false;
    // Recorded only after the commit, so a failed removal keeps the earlier undo. There is one
    // slot, which the next successful removal overwrites.
    m_removed = removed;
    m_removedAt = index;
    return true;
}

bool PitchListBook::undoRemove()
{
    if (!m_removed)
        return false;
    QList<PitchList> next = lists();
    // The list may have shrunk since the removal: position 3 with one list left is clamped to 1,
    // which appends.
    next.insert(qBound(qsizetype(0), m_removedAt, next.size()), *m_removed);
    if (!commit(std::move(next)))
        return false;
    // Cleared only on success, so a failed undo can be tried again.
    m_removed.reset();
    return true;
}

bool PitchListBook::addProject(const QString &id, const Project &project)
{
    const qsizetype index = indexOf(id);
    if (index < 0 || project.uniqueId.isEmpty())
        return false;
    for (const PitchEntry &entry : m_lists.at(index).entries)
        if (entry.uniqueId == project.uniqueId)
            return false;
    QList<PitchList> next = m_lists;
    next[index].entries.append({ project.uniqueId, project.projectName });
    return commit(std::move(next));
}

bool PitchListBook::removeEntry(const QString &id, int entry)
{
    const qsizetype index = indexOf(id);
    if (index < 0 || entry < 0 || entry >= m_lists.at(index).entries.size())
        return false;
    QList<PitchList> next = m_lists;
    next[index].entries.removeAt(entry);
    return commit(std::move(next));
}

bool PitchListBook::moveEntry(const QString &id, int from, int to)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return false;
    const qsizetype count = m_lists.at(index).entries.size();
    // Equal positions count as no move: the result is false and nothing is written.
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return false;
    QList<PitchList> next = m_lists;
    // The target is the final position: moving 0 to 2 in A, B, C gives B, C, A.
    next[index].entries.move(from, to);
    return commit(std::move(next));
}

bool PitchListBook::setShowStatus(const QString &id, bool show)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return false;
    QList<PitchList> next = m_lists;
    // Setting the value it already has still writes and emits changed().
    next[index].showStatus = show;
    return commit(std::move(next));
}

bool PitchListBook::setShowClientName(const QString &id, bool show)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return false;
    QList<PitchList> next = m_lists;
    next[index].showClientName = show;
    return commit(std::move(next));
}

void PitchListBook::refreshNames(const QList<Project> &projects)
{
    QList<PitchList> next = lists();
    bool renamed = false;
    for (PitchList &list : next) {
        const QList<ResolvedEntry> resolved = PitchLists::resolve(list, projects);
        for (qsizetype i = 0; i < resolved.size(); ++i) {
            const auto &project = resolved.at(i).project;
            // Index i pairs resolved with list.entries, so resolve() must return one result per
            // entry in the same order. Absent projects and empty names leave the stored name
            // alone.
            if (project && !project->projectName.isEmpty()
                && project->projectName != list.entries.at(i).projectName) {
                list.entries[i].projectName = project->projectName;
                renamed = true;
            }
        }
    }
    if (renamed)
        commit(std::move(next));
}

} // namespace vellora
