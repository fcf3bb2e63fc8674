#pragma once

#include "base/json.h"
#include "feature/login/login_api_repository.h"

#include <QCoro/QCoroSignal>
#include <QList>
#include <QObject>
#include <optional>

namespace vellora::test {

// Answers sign-in requests from a queue (no value once it is empty) and records the
// bodies. With `gated` set, each answer waits for release().
class FakeLoginApi final : public QObject, public LoginApiRepository
{
    Q_OBJECT

public:
    QList<std::optional<Json>> answers;
    QList<Json> bodies;
    bool gated = false;

    QCoro::Task<std::optional<Json>> authLoginApi(Json body) override
    {
        bodies << body;
        if (gated)
            co_await qCoro(this, &FakeLoginApi::released);
        co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }

    // The decoded answer, read into records as the real repository reads the listing.
    QCoro::Task<std::optional<AllProjectsResponse>> authLoginListing(Json body) override
    {
        const std::optional<Json> answer = co_await authLoginApi(std::move(body));
        if (!answer)
            co_return std::nullopt;
        co_return AllProjectsResponse::fromJson(*answer);
    }

    void release() { emit released(); }

    QString failureReason;
    QString lastFailureReason() const override { return failureReason; }

signals:
    void released();
};

// An accepted sign-in answer with the given server message.
inline Json acceptedAnswer(const QString &message = QStringLiteral("Login successfully"))
{
    Json answer = Json::object();
    answer["message"] = toStdString(message);
    answer["success"] = true;
    answer["data"] = Json::parse(R"({"projects": [], "organizationDetails": {"_id": "org1",
        "name": "Acme", "logo": "https://cdn.example.com/acme.png",
        "lastSyncTime": 1700000000123}})");
    return answer;
}

} // namespace vellora::test
