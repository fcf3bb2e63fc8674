#pragma once

#include "base/json.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

namespace vellora {

// The favourite marks of a project list, and which projects it holds, as far as a
// favourite mark needs to know them: by server id, and by name among the projects that
// came without one.
class FavoriteIndex
{
public:
    // Adds the next project of the list, in list order.
    void add(const QString &uniqueId, const QString &projectName, bool isFavorite);
    // Whether the list holds a project that a mark for (uniqueId, projectName) is meant for.
    bool holds(const QString &uniqueId, const QString &projectName) const;
    // Kept beside the list's own marks: a heart on a list of a hundred thousand then copies
    // none of them.
    void mark(const QString &uniqueId, const QString &projectName, bool isFavorite);
    // Mark by id, a later project with the same id winning; the projects without an id
    // share the id "" (the last of them counts), as when the list itself is walked.
    QHash<QString, bool> byId() const;

    // The index of a stored map; throws TypeError for a value that the list reading would
    // refuse in the fields it looks at.
    static FavoriteIndex fromStored(const Json &storedMap);

private:
    QHash<QString, bool> m_byId;
    QHash<QString, bool> m_marked; // by id, over m_byId
    QSet<QString> m_namesWithoutId;
    std::optional<QString> m_lastNameWithoutId;
};

// Favourite marks made since the list was last written whole, as absolute values: by server
// id, and by name for the projects that came without one. The last mark made for a project
// wins, so applying them twice changes nothing.
struct FavoriteMarks
{
    QHash<QString, bool> byId;
    QHash<QString, bool> byName;

    bool isEmpty() const { return byId.isEmpty() && byName.isEmpty(); }
    // The mark for a project, if one was made since.
    std::optional<bool> markFor(const QString &uniqueId, const QString &projectName) const;
    void set(const QString &uniqueId, const QString &projectName, bool isFavorite);
    // Lays the marks over a stored list map, which then reads as if rewritten with them
    // (its "isNewDataFound" false, as a favourite write makes it). A value of another shape
    // is left for its reader to refuse.
    void applyTo(Json &storedMap) const;

    // The stored form, {"byId": {...}, "byName": {...}}; entries of another shape are
    // skipped when read back.
    Json toJson() const;
    static FavoriteMarks fromJson(const Json &value);
};

// What memory knows of the stored list's favourite marks, over what the box holds: the
// list's index and the marks made since it was last written whole. The owner guards it
// with the lock of the writer whose writes it follows, and tells it of every write.
//
//   list started whole ─► its index known (if given), no marks since
//   mark started ───────► index and marks take the mark
//   box emptied ────────► no list, no marks
//   a write failed ─────► nothing known: read again from the box; while later writes
//                         are still pending, what is read is not kept
class FavoriteMarksOverlay
{
public:
    // Changes whenever the list may read otherwise than by a favourite mark.
    quint64 listVersion() const { return m_listVersion; }

    bool knowsIndex() const { return m_indexKnown; }
    // The index of the stored list, or std::nullopt when none is stored; only while known.
    const std::optional<FavoriteIndex> &index() const { return m_index; }
    // The marks made since the list was last written whole, when known.
    std::optional<FavoriteMarks> marks() const;

    // Whether a list written whole now must also remove marks stored beside the list:
    // unless memory knows there are none.
    bool listWriteDropsMarks() const { return !m_marksKnown || !m_marks.isEmpty(); }
    // index: the new list's, when its writer made one; else it is read when first asked for.
    void listStarted(std::optional<FavoriteIndex> index);
    // index and marks: what was known of them when the mark was made. Hands back the marks
    // to store.
    FavoriteMarks markStarted(const QString &uniqueId, const QString &projectName, bool isFavorite,
        FavoriteIndex index, FavoriteMarks marks);
    void cleared();
    // writesPending: whether later writes are still on their way.
    void writeSettled(bool done, bool writesPending);

    // What a read of the box found, kept unless a failed write left memory unsure.
    void rememberIndex(std::optional<FavoriteIndex> index);
    void rememberMarks(FavoriteMarks marks);

private:
    quint64 m_listVersion = 0;
    bool m_indexKnown = false;
    std::optional<FavoriteIndex> m_index;
    bool m_marksKnown = false;
    FavoriteMarks m_marks;
    // Set while a failed write has left memory unsure and later writes are pending.
    bool m_unsure = false;
};

} // namespace vellora
