#pragma once

#include "base/json.h"
#include "core/result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vellora {

// An accepted answer's decoded body. In a struct of its own: g++ 12 cannot build a QCoro
// task of a std::expected whose value is the JSON type itself.
struct JsonAnswer
{
    Json json;
};

// An accepted answer's body as it came, for answers read straight from their text.
struct AnswerBytes
{
    QByteArray bytes;
    // False when the content type is not JSON: the body is then a text, not a JSON one.
    bool json = true;
};

// The two ways to the portfolio server. Each call yields the decoded answer or a Failure
// whose message is a sentence the user can act on (empty when there is none); no call
// raises.
class BaseApiServices
{
public:
    virtual ~BaseApiServices() = default;

    virtual QCoro::Task<Result<JsonAnswer>> callGetApiResponse(QString url) = 0;
    virtual QCoro::Task<Result<JsonAnswer>> callPostApiResponse(Json data, QString url) = 0;
    // The same POST, handing back the accepted answer's body undecoded, for the listing
    // that can be hundreds of megabytes and is read straight into records. Every status
    // rule and failure is that of callPostApiResponse; only the size limit is the
    // caller's. Services that have only the decoded form hand back its text.
    virtual QCoro::Task<Result<AnswerBytes>> callPostApiBytes(
        Json data, QString url, qint64 maxBodyBytes)
    {
        Q_UNUSED(maxBodyBytes);
        Result<JsonAnswer> answer = co_await callPostApiResponse(std::move(data), std::move(url));
        if (!answer)
            co_return std::unexpected(std::move(answer.error()));
        const Json &json = answer->json;
        if (json.is_string())
            co_return AnswerBytes { QByteArray::fromStdString(json.get<std::string>()), false };
        co_return AnswerBytes { QByteArray::fromStdString(json.dump()), true };
    }
    // The Retry-After of the answer to the last call that ended, in seconds; none when the
    // server sent none.
    virtual std::optional<qint64> lastRetryAfterSeconds() const { return std::nullopt; }
};

} // namespace vellora
