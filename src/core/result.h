#pragma once

#include <QString>
#include <expected>
#include <utility>

namespace vellora {

// What went wrong, in the words the screens show, and of which kind, for the callers that
// react to some kinds (a refused access code signs the user out, say). The message may be
// empty when there is nothing the user could act on.
struct Failure
{
    enum class Kind {
        Data, // a value of the wrong shape, or a fault with no finer kind
        Store, // the local store could not be read or written
        Offline, // this computer has no network connection
        Timeout, // no connection, or no whole answer, in time
        Connection, // the server could not be reached or trusted, or sent the request away
        TooLarge, // the answer is larger than the client reads
        Unreadable, // an accepted answer that could not be read
        BadRequest, // status 400: the server did not take this request
        SignedOut, // status 401: the server no longer accepts the access code
        Forbidden, // status 403
        NotFound, // status 404
        Server, // any other refused status: the server's own fault or load
    };

    QString message;
    Kind kind = Kind::Data;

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
