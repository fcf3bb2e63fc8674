#pragma once

#include "feature/portfolio/data/models/all_projects_response.h"
#include "network/base_api_services.h"

namespace vellora {

// Synchronisation and link creation. Never raises: every failure is no value.
class ProjectApiRepository
{
public:
    // Without a service, the client's NetworkApiService::instance() is used.
    explicit ProjectApiRepository(BaseApiServices *api = nullptr);
    virtual ~ProjectApiRepository() = default;

    virtual QCoro::Task<std::optional<Json>> fetchDataApi(Json body, QString url);
    // The listing, read from the answer's text straight into records (never a tree),
    // off the user-interface thread when it is large. No value, with lastFailureReason and
    // lastRetryAfterSeconds as fetchDataApi leaves them, when there is no readable answer;
    // raises TypeError, as AllProjectsResponse::fromJson does, when a value has the wrong
    // type.
    virtual QCoro::Task<std::optional<AllProjectsResponse>> fetchListing(Json body, QString url);
    virtual QCoro::Task<std::optional<Json>> getLinkApi(Json body);
    // Why the last fetchDataApi gave no value, in words the user can act on; empty after
    // a success or when the service could not tell.
    virtual QString lastFailureReason() const { return m_lastFailureReason; }
    // How long the server asked to wait before the next try, with the last failure.
    virtual std::optional<qint64> lastRetryAfterSeconds() const { return m_lastRetryAfter; }

private:
    BaseApiServices *m_api;
    QString m_lastFailureReason;
    std::optional<qint64> m_lastRetryAfter;
};

// The answer's value, or no value with a debug line: the same words for every repository
// call.
std::optional<Json> valueOrLogged(Result<JsonAnswer> answer);

// What postForListing brings: the records, or the TypeError text of a listing of the wrong
// shape, or neither when there is no readable answer (then failure says why).
struct ListingAnswer
{
    std::optional<AllProjectsResponse> records;
    QString wrongType;
    Failure failure;

    // The records, or TypeError raised with wrongType.
    std::optional<AllProjectsResponse> take();
};

// The same for the listing endpoint, whose answer is read from its text: a text that is no
// JSON is no answer (with the failure the decoded call gives).
QCoro::Task<ListingAnswer> postForListing(BaseApiServices *api, Json body, QString url);

} // namespace vellora
