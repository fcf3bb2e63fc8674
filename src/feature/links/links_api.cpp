/*
 * Turns each links request into a POST that carries the stored access code, and the JSON answer
 * into a value. fetchLinks() asks on its own, while revoke() and extend() build a body and share
 * change(). A failed request comes back as nothing, or as a result that is not done.
 */
#include "feature/links/links_api.h"

#include "core/server_config.h"
#include "local_store/preference_utils.h"
#include "network/network_api_service.h"

namespace vellora {

namespace {

// Adds the code to the caller's fields. With none stored, the field is sent empty and not left
// out.
Json withAccessCode(Json body = Json::object())
{
    body["accessCode"]
        = toStdString(PreferenceUtils::getString(PreferenceKeys::accessCode).value_or(QString()));
    return body;
}

} // namespace

NetworkLinksApi::NetworkLinksApi(BaseApiServices *api)
    : m_api(api)
{
}

QCoro::Task<std::optional<LinksAnswer>> NetworkLinksApi::fetchLinks()
{
    BaseApiServices *api = m_api ? m_api : &NetworkApiService::instance();
    const Result<JsonAnswer> answer = co_await api->callPostApiResponse(
        withAccessCode(), ServerConfig::endpoint(u"/project/LinksForApp"_qs));
    if (!answer)
        co_return std::nullopt;
    co_return LinksAnswer::fromJson(answer->json);
}

QCoro::Task<LinkActionResult> NetworkLinksApi::change(QString path, Json body)
{
    BaseApiServices *api = m_api ? m_api : &NetworkApiService::instance();
    const Result<JsonAnswer> answer = co_await api->callPostApiResponse(
        withAccessCode(std::move(body)), ServerConfig::endpoint(path));
    // The result has no message here, which the page reads as a server that could not be reached.
    if (!answer || !answer->json.is_object())
        co_return LinkActionResult {};
    const Json &json = answer->json;
    const auto success = json.find("success");
    const auto message = json.find("message");
    // The type is tested before get(), which throws on a wrong one: a success sent as the text
    // "true" or the number 1 counts as not done.
    co_return LinkActionResult { success != json.end() && success->is_boolean()
            && success->get<bool>(),
        message != json.end() && message->is_string() ? toQString(message->get<std::string>())
                                                      : QString() };
}

QCoro::Task<LinkActionResult> NetworkLinksApi::revoke(QString link)
{
    // Built before the wait: g++ 12 cannot take a braced list inside a coroutine's call.
    Json body = Json::object();
    body["link"] = toStdString(link);
    co_return co_await change(u"/project/revokeLink/"_qs, std::move(body));
}

QCoro::Task<LinkActionResult> NetworkLinksApi::extend(QString link, int days)
{
    Json body = Json::object();
    body["link"] = toStdString(link);
    body["expiryDays"] = days;
    co_return co_await change(u"/project/linkExpiry/"_qs, std::move(body));
}

} // namespace vellora
