#pragma once

#include "core/result.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace vellora {

// Public links to chosen projects. Never throws: every failure is a Failure.
class LinkRepository
{
public:
    virtual ~LinkRepository() = default;

    // projectIds: the uniqueId of each chosen project, in the order of choice. expiryDays:
    // the link's lifetime when chosen (0: never); without it the server applies its own.
    // Completes with the link, or a Failure when the server gave none: no answer, a
    // refusal, or an answer of another shape.
    virtual QCoro::Task<Result<QString>> createLink(
        QStringList projectIds, std::optional<int> expiryDays)
        = 0;
};

} // namespace vellora
