/*
 * Asks the server for a link to a set of projects and turns its answer into a Result. createLink()
 * builds the request body, awaits the API call and checks the answer step by step, so a malformed
 * answer ends in a Failure rather than an exception.
 */
#include "feature/portfolio/data/link_repository_impl.h"

#include "base/json.h"
#include "feature/portfolio/data/models/project_link_response.h"
#include "feature/portfolio/data/project_api_repository.h"
#include "local_store/preference_utils.h"

namespace vellora {

LinkRepositoryImpl::LinkRepositoryImpl(ApiRepositoryFactory apiFactory)
    : m_apiFactory(std::move(apiFactory))
{
    if (!m_apiFactory)
        m_apiFactory = [] { return std::make_unique<ProjectApiRepository>(); };
}

QCoro::Task<Result<QString>> LinkRepositoryImpl::createLink(
    QStringList projectIds, std::optional<int> expiryDays)
{
    // Each call makes its own repository, held in the coroutine frame, so it stays alive while the
    // request is awaited.
    const std::unique_ptr<ProjectApiRepository> api = m_apiFactory();

    Json ids = Json::array();
    for (const QString &id : std::as_const(projectIds))
        ids.push_back(toStdString(id));
    Json body = Json::object();
    body["projectIds"] = std::move(ids);
    body["accessCode"]
        = toStdString(PreferenceUtils::getString(PreferenceKeys::accessCode).value_or(QString()));
    // Without an expiry the key is left out of the body rather than sent as null.
    if (expiryDays)
        body["expiryDays"] = *expiryDays;

    const std::optional<Json> answer = co_await api->getLinkApi(std::move(body));
    // The service has already told the user why a call failed.
    if (!answer || !answer->is_object())
        co_return std::unexpected(Failure { u"The server sent no link"_qs });
    const auto success = answer->find("success");
    if (success == answer->end() || !success->is_boolean())
        co_return std::unexpected(Failure { u"The server's link answer has no success flag"_qs });
    if (!success->get<bool>())
        co_return std::unexpected(Failure { u"The server refused the link"_qs });
    // An exception while the fields are read is swallowed here and becomes the Failure below.
    try {
        co_return ProjectLinkResponse::fromJson(*answer).data;
    } catch (const std::exception &) {
    }
    co_return std::unexpected(Failure { u"The server's link answer lacks one of its fields"_qs });
}

} // namespace vellora
