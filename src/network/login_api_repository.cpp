/*
 * Turns a sign-in body into one request, leaving the sending and the error handling to
 * postAbsorbingErrors.
 */
#include "network/login_api_repository.h"

#include "core/server_config.h"
#include "network/network_api_service.h"
#include "network/network_logging.h"
#include "network/project_api_repository.h"

namespace vellora {

LoginApiRepository::LoginApiRepository(BaseApiServices *api)
    : m_api(api)
{
}

QCoro::Task<std::optional<Json>> LoginApiRepository::authLoginApi(Json body)
{
    const QString url = ServerConfig::endpoint(u"/project/ListingForApp"_qs);
    qCDebug(lcNetwork).noquote() << u"authLoginApi url : "_qs + url;
    // Resolved at each call, so constructing a repository never creates the shared service; a
    // service passed in is not owned and must outlive the task.
    BaseApiServices *api = m_api ? m_api : &NetworkApiService::instance();
    co_return co_await postAbsorbingErrors(api, std::move(body), url);
}

} // namespace vellora
