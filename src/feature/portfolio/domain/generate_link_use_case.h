#pragma once

#include "core/use_case.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace vellora {

class LinkRepository;

struct GenerateLinkParam
{
    // The uniqueId of each chosen project, in the order of choice.
    QStringList projectIds {};
    // The link's lifetime when chosen (0: never); without it the server applies its own.
    std::optional<int> expiryDays {};
};

// Asks for a public link to the chosen projects; completes with the link.
class GenerateLinkUseCase final : public UseCase<QString, GenerateLinkParam>
{
public:
    explicit GenerateLinkUseCase(std::shared_ptr<LinkRepository> repository);

    QCoro::Task<Result<QString>> call(GenerateLinkParam params) override;

private:
    std::shared_ptr<LinkRepository> m_repository;
};

} // namespace vellora
