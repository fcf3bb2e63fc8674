#include "feature/login/login_api_repository.h"

#include "core/errors.h"
#include "core/server_config.h"
#include "feature/portfolio/data/project_api_repository.h"
#include "network/network_api_service.h"
#include "network/network_logging.h"

namespace vellora {

LoginApiRepository::LoginApiRepository(BaseApiServices *api)
    : m_api(api)
{
}

QCoro::Task<std::optional<Json>> LoginApiRepository::authLoginApi(Json body)
{
    const QString url = ServerConfig::endpoint(u"/project/ListingForApp"_qs);
    qCDebug(lcNetwork).noquote() << u"authLoginApi url : "_qs + url;
    BaseApiServices *api = m_api ? m_api : &NetworkApiService::instance();
    Result<JsonAnswer> answer = co_await api->callPostApiResponse(std::move(body), url);
    m_lastFailureReason = answer ? QString() : answer.error().message;
    co_return valueOrLogged(std::move(answer));
}

QCoro::Task<std::optional<AllProjectsResponse>> LoginApiRepository::authLoginListing(Json body)
{
    const QString url = ServerConfig::endpoint(u"/project/ListingForApp"_qs);
    qCDebug(lcNetwork).noquote() << u"authLoginApi url : "_qs + url;
    BaseApiServices *api = m_api ? m_api : &NetworkApiService::instance();
    ListingAnswer answer = co_await postForListing(api, std::move(body), url);
    const bool answered = answer.records || !answer.wrongType.isNull();
    m_lastFailureReason = answered ? QString() : answer.failure.message;
    co_return answer.take();
}

} // namespace vellora
