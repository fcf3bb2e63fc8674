/*
 * Posts JSON to the server and turns a thrown error into a debug line and an empty optional. Both
 * repository calls go through one helper coroutine, and fetchDataApi also records why it failed.
 */
#include "network/project_api_repository.h"

#include "core/errors.h"
#include "core/server_config.h"
#include "network/app_exception.h"
#include "network/network_api_service.h"
#include "network/network_logging.h"

namespace vellora {

// Body and url are held by value across the suspension; api and whyNot are raw pointers that must
// outlive the task.
QCoro::Task<std::optional<Json>> postAbsorbingErrors(
    BaseApiServices *api, Json body, QString url, QString *whyNot)
{
    QString failure;
    try {
        co_return co_await api->callPostApiResponseExplained(
            std::move(body), std::move(url), whyNot);
    } catch (const AppException &error) {
        failure = error.toString();
    } catch (const std::exception &error) {
        failure = errorText(error);
    } catch (...) {
        failure = u"unknown error"_qs;
    }
    // The same words for every repository call.
    qCDebug(lcNetwork).noquote() << u"authLoginApiError: "_qs + failure;
    co_return std::nullopt;
}

ProjectApiRepository::ProjectApiRepository(BaseApiServices *api)
    : m_api(api)
{
}

QCoro::Task<std::optional<Json>> ProjectApiRepository::fetchDataApi(Json body, QString url)
{
    // Resolved per call, so constructing a repository without an api does not create the shared
    // instance.
    BaseApiServices *api = m_api ? m_api : &NetworkApiService::instance();
    QString whyNot;
    std::optional<Json> answer
        = co_await postAbsorbingErrors(api, std::move(body), std::move(url), &whyNot);
    // An answer clears both fields, so no earlier failure shows through.
    m_lastFailureReason = answer ? QString() : whyNot;
    m_lastRetryAfter = answer ? std::nullopt : api->lastRetryAfterSeconds();
    co_return answer;
}

QCoro::Task<std::optional<Json>> ProjectApiRepository::getLinkApi(Json body)
{
    BaseApiServices *api = m_api ? m_api : &NetworkApiService::instance();
    // Leaves the reason and retry delay of the last fetchDataApi untouched.
    co_return co_await postAbsorbingErrors(
        api, std::move(body), ServerConfig::endpoint(u"/project/addProjectIds/"_qs));
}

} // namespace vellora
