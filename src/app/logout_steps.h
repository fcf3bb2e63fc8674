#pragma once

#include "feature/portfolio/presentation/pages/logout_dialog.h"

#include <functional>
#include <memory>

namespace vellora {

class ProjectStoreService;

// What the logout erases on this computer: the account's own data (eraseAccountData, may
// be empty), the project box, the preferences with the access code, and the account's
// pictures in the shared image loader's caches and the link picker's thumbnails.
LogoutSteps logoutSteps(
    std::shared_ptr<ProjectStoreService> projects, std::function<bool()> eraseAccountData = {});

} // namespace vellora
