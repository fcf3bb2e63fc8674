#pragma once

#include "base/json.h"
#include "feature/portfolio/data/favorite_marks_overlay.h"
#include "store/box.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <functional>
#include <memory>
#include <optional>

namespace vellora {

class ProjectStoreWriter;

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
// Writes go through the box's ProjectStoreWriter, in the order in which they were started;
// what was started is what every later read sees, at once. What memory knows of the
// favourite marks lies over the box in a FavoriteMarksOverlay. A copy of a service shares
// its writer and overlay: every service of one box must be a copy of the first, or two
// writers would race on the file.
class ProjectStoreService
{
public:
    // A new writer for the box, which no other service may hold.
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

private:
    // The map under "projects" and the marks beside it, as reads see them now.
    FavoriteMarks currentMarks() const;
    std::optional<Json> readList() const;
    // Starts the write; the writer's lock is let go of before anyone waits for it.
    QFuture<bool> putList(std::function<Json()> value, frame::ValueEncoder encode,
        std::optional<FavoriteIndex> favorites);

    std::shared_ptr<ProjectStoreWriter> m_writer;
    std::shared_ptr<FavoriteMarksOverlay> m_overlay;
};

} // namespace vellora
