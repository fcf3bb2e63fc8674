/*
 * Gives use cases one shape: a coroutine that takes one parameter object and yields a Result.
 */
#pragma once

#include "core/result.h"

#include <QCoro/QCoroTask>

namespace vellora {

template<typename Type, typename Params> class UseCase
{
public:
    virtual ~UseCase() = default;
    virtual QCoro::Task<Result<Type>> call(Params params) = 0;
};

} // namespace vellora
