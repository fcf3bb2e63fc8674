#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vellora {

// The two ways to the portfolio server. Each call yields the decoded answer, no value, or
// raises one of the errors in app_exception.h.
class BaseApiServices
{
public:
    virtual ~BaseApiServices() = default;

    virtual QCoro::Task<std::optional<Json>> callGetApiResponse(QString url) = 0;
    virtual QCoro::Task<std::optional<Json>> callPostApiResponse(Json data, QString url) = 0;
    // The same POST; when it yields no value or raises, *whyNot (which must outlive the
    // call) receives a sentence the user can act on, or stays empty when there is none.
    virtual QCoro::Task<std::optional<Json>> callPostApiResponseExplained(
        Json data, QString url, QString *whyNot)
    {
        Q_UNUSED(whyNot);
        return callPostApiResponse(std::move(data), std::move(url));
    }
    // The Retry-After of the answer to the last call that ended, in seconds; none when the
    // server sent none.
    virtual std::optional<qint64> lastRetryAfterSeconds() const { return std::nullopt; }
};

} // namespace vellora
