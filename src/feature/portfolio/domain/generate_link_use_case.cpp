/*
 * Passes a link request on to the repository and returns its result unchanged.
 */
#include "feature/portfolio/domain/generate_link_use_case.h"

#include "feature/portfolio/domain/link_repository.h"

namespace vellora {

GenerateLinkUseCase::GenerateLinkUseCase(std::shared_ptr<LinkRepository> repository)
    : m_repository(std::move(repository))
{
}

QCoro::Task<Result<QString>> GenerateLinkUseCase::call(GenerateLinkParam params)
{
    // This copy keeps the repository alive while the coroutine waits, even if the use case is
    // destroyed.
    const std::shared_ptr<LinkRepository> repository = m_repository;
    co_return co_await repository->createLink(std::move(params.projectIds), params.expiryDays);
}

} // namespace vellora
