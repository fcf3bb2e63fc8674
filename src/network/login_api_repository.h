#pragma once

#include "network/base_api_services.h"

namespace vellora {

// Sign-in through the listing endpoint. Never raises: every failure is no value.
class LoginApiRepository
{
public:
    // Without a service, the client's NetworkApiService::instance() is used.
    explicit LoginApiRepository(BaseApiServices *api = nullptr);
    virtual ~LoginApiRepository() = default;

    virtual QCoro::Task<std::optional<Json>> authLoginApi(Json body);

private:
    BaseApiServices *m_api;
};

} // namespace vellora
