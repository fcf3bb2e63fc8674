#pragma once

#include "core/json.h"
#include "store/box.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <functional>
#include <memory>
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
// id, and by name for the projects that came without one. Reading the list applies them.
struct FavoriteMarks
{
    QHash<QString, bool> byId;
    QHash<QString, bool> byName;

    bool isEmpty() const { return byId.isEmpty() && byName.isEmpty(); }
    // The mark for a project, if one was made since.
    std::optional<bool> markFor(const QString &uniqueId, const QString &projectName) const;
};

// A project list handed to the store in encoded form: the writer encodes it on its own
// thread, so that a large list never holds the window.
struct ProjectListWrite
{
    // Appends the list's map, as the store encodes toJson() of it.
    frame::ValueEncoder encode;
    // The map itself, for a read that comes before the write is done.
    std::function<Json()> toJson;
    FavoriteIndex favorites;
};

// Keeps the project list (the map form of a ProjectDataModel) under the one key
// "projects" of the "projects" box, and favourite marks made since the list was last
// written whole under "favoriteMarks" beside it.
//
// Writes run on one writer thread per box, in the order in which they were started; what
// was started is what every later read sees, at once. Every service of the same box
// shares that writer and what it knows of the list.
class ProjectStoreService
{
public:
    explicit ProjectStoreService(std::shared_ptr<Box> box);

    // Puts the map under "projects"; visible to getProjectsData() at once. Callers start
    // it and do not wait. Completes with whether it reached the file.
    QCoro::Task<bool> storeOrUpdateProjects(Json map);
    QCoro::Task<bool> storeOrUpdateProjects(ProjectListWrite list);
    // The map stored under "projects", with the favourite marks made since applied, or
    // std::nullopt when the key is absent (a non-map value is returned as is; callers
    // raise TypeError).
    std::optional<Json> getProjectsData() const;
    // The favourite marks of the stored list, from memory; std::nullopt when no list is
    // stored. Throws TypeError when the stored list has the wrong shape.
    std::optional<FavoriteIndex> favorites() const;
    // Changes whenever the stored list may read otherwise than by a favourite mark: a list
    // written whole, the box emptied, a write that failed. A copy of the list read at one
    // version, with marksAt() of that version applied, reads as the stored list does.
    quint64 listVersion() const;
    // The marks made since the list was last written whole, while the list is still at
    // version; else std::nullopt.
    std::optional<FavoriteMarks> marksAt(quint64 version) const;
    // Stores one favourite mark as a small change beside the list. Completes with whether
    // it reached the file; the caller checks first that the list holds the project.
    QCoro::Task<bool> storeFavoriteMark(QString uniqueId, QString projectName, bool isFavorite);
    // The any-entry test asked of the box.
    bool hasAnyEntry() const;
    // Changes whenever the box is emptied, that is at every sign-in and at logout: a
    // synchronisation that sees it change while it waits belongs to the earlier session.
    quint64 session() const;
    // Removes every entry of the box; completes when done (false on failure).
    QCoro::Task<bool> clear();
    std::shared_ptr<Box> box() const;

    class Shelf;

private:
    std::shared_ptr<Shelf> m_shelf;
};

} // namespace vellora
