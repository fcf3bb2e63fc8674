#pragma once

#include <QString>
#include <expected>
#include <utility>

namespace vellora {

struct Failure
{
    QString message;

    bool operator==(const Failure &) const = default;
};

// The two-sided result of the repositories and use cases: a Failure or the value.
template<typename T> using Result = std::expected<T, Failure>;

// A success without a value.
using Done = std::expected<void, Failure>;

template<typename T, typename OnFailure, typename OnValue>
auto fold(const Result<T> &result, OnFailure &&onFailure, OnValue &&onValue)
{
    if (!result)
        return std::forward<OnFailure>(onFailure)(result.error());
    if constexpr (std::is_void_v<T>)
        return std::forward<OnValue>(onValue)();
    else
        return std::forward<OnValue>(onValue)(*result);
}

} // namespace vellora
