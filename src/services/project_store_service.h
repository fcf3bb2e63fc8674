#pragma once

#include "core/json.h"
#include "store/box.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

namespace vellora {

// Keeps the project list (the map form of a ProjectDataModel) under the one key
// "projects" of the "projects" box.
class ProjectStoreService
{
public:
    explicit ProjectStoreService(std::shared_ptr<Box> box);

    // Puts the map under "projects"; visible to getProjectsData() at once. Callers start
    // it and do not wait.
    QCoro::Task<bool> storeOrUpdateProjects(Json map);
    // The map stored under "projects", or std::nullopt when the key is absent (a non-map
    // value is returned as is; callers raise TypeError).
    std::optional<Json> getProjectsData() const;
    // The any-entry test asked of the box.
    bool hasAnyEntry() const;
    // Changes whenever the box is emptied, that is at every sign-in and at logout: a
    // synchronisation that sees it change while it waits belongs to the earlier session.
    quint64 session() const;
    // Removes every entry of the box; completes when done (false on failure).
    QCoro::Task<bool> clear();
    std::shared_ptr<Box> box() const;

private:
    std::shared_ptr<Box> m_box;
};

} // namespace vellora
