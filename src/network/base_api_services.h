#pragma once

#include "base/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vellora {

// An accepted answer's body as it came, for answers read straight from their text.
struct AnswerBytes
{
    QByteArray bytes;
    // False when the content type is not JSON: the body is then a text, not a JSON one.
    bool json = true;
};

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
    // The same POST, handing back the accepted answer's body undecoded, for the listing
    // that can be hundreds of megabytes and is read straight into records. Every status
    // rule, notice, sign-out and reason is that of callPostApiResponseExplained; only the
    // size limit is the caller's. Services that have only the decoded form hand back its
    // text.
    virtual QCoro::Task<std::optional<AnswerBytes>> callPostApiBytesExplained(
        Json data, QString url, QString *whyNot, qint64 maxBodyBytes)
    {
        Q_UNUSED(maxBodyBytes);
        std::optional<Json> answer
            = co_await callPostApiResponseExplained(std::move(data), std::move(url), whyNot);
        if (!answer)
            co_return std::nullopt;
        if (answer->is_string())
            co_return AnswerBytes { QByteArray::fromStdString(answer->get<std::string>()), false };
        co_return AnswerBytes { QByteArray::fromStdString(answer->dump()), true };
    }
    // The Retry-After of the answer to the last call that ended, in seconds; none when the
    // server sent none.
    virtual std::optional<qint64> lastRetryAfterSeconds() const { return std::nullopt; }
};

} // namespace vellora
