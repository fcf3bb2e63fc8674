#pragma once

#include "feature/portfolio/data/models/all_projects_response.h"
#include "network/base_api_services.h"

namespace vellora {

// Sign-in through the listing endpoint. Never raises (but for a listing of the wrong
// shape, see authLoginListing): every failure is no value.
class LoginApiRepository
{
public:
    // Without a service, the client's NetworkApiService::instance() is used.
    explicit LoginApiRepository(BaseApiServices *api = nullptr);
    virtual ~LoginApiRepository() = default;

    virtual QCoro::Task<std::optional<Json>> authLoginApi(Json body);
    // The same sign-in, with the listing read from the answer's text straight into records
    // (off the user-interface thread when it is large). Raises TypeError, as
    // AllProjectsResponse::fromJson does, when a value has the wrong type.
    virtual QCoro::Task<std::optional<AllProjectsResponse>> authLoginListing(Json body);
    // Why the last sign-in brought no answer, for the user; empty when it is not known.
    // Sign-in attempts do not overlap, so the last one is the one that just ended.
    virtual QString lastFailureReason() const { return m_lastFailureReason; }

private:
    BaseApiServices *m_api;
    QString m_lastFailureReason;
};

} // namespace vellora
