#pragma once

#include "feature/portfolio/domain/link_repository.h"

#include <functional>
#include <memory>

namespace vellora {

class ProjectApiRepository;

// The link request: POST /project/addProjectIds/ {projectIds, accessCode, [expiryDays]}.
// The answer's "success" must be a boolean and true, and the answer must hold "message",
// "success" and "data"; its "data" is the link.
class LinkRepositoryImpl final : public LinkRepository
{
public:
    using ApiRepositoryFactory = std::function<std::unique_ptr<ProjectApiRepository>()>;

    // Without a factory every request uses a new ProjectApiRepository.
    explicit LinkRepositoryImpl(ApiRepositoryFactory apiFactory = {});

    QCoro::Task<Result<QString>> createLink(
        QStringList projectIds, std::optional<int> expiryDays) override;

private:
    ApiRepositoryFactory m_apiFactory;
};

} // namespace vellora
