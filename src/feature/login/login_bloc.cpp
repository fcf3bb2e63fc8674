#include "feature/login/login_bloc.h"

#include "core/device_id.h"
#include "core/errors.h"
#include "core/secret_masking.h"
#include "feature/login/login_api_repository.h"
#include "feature/login/login_logging.h"
#include "feature/portfolio/data/models/all_projects_response.h"
#include "feature/portfolio/data/project_store_service.h"
#include "local_store/preference_utils.h"
#include "network/http_logger.h"
#include "network/json_reader.h"

#include <QPointer>
#include <algorithm>

namespace vellora {

namespace {
const QString somethingWentWrong = QStringLiteral("Something went wrong");

// Keeps the service alive until the emptying is over, whatever happens to the bloc.
QCoro::Task<> emptyStore(std::shared_ptr<ProjectStoreService> store)
{
    co_await store->clear();
}

QString answerSummary(const std::optional<AllProjectsResponse> &answer)
{
    if (!answer)
        return QStringLiteral("none");
    QString summary = u"success "_qs;
    summary += !answer->success ? u"missing"_qs : *answer->success ? u"true"_qs : u"false"_qs;
    if (answer->data)
        summary += u", "_qs + QString::number(answer->data->projects.size()) + u" projects"_qs;
    return summary;
}

// The answer as its body line shows it: masked, and cut after maxBodyCharacters. A tree of
// the first projects does: the whole listing's tree would cost several times the reading
// of the answer, for a line cut after the first few dozen projects.
QString maskedBody(const AllProjectsResponse &answer)
{
    const qsizetype total = answer.data ? answer.data->projects.size() : 0;
    qsizetype shown = std::min<qsizetype>(total, 64);
    // Enough projects once their own text is cut: the body's text up to them is longer.
    while (shown < total
        && !HttpLogger::isCut(HttpLogger::maskedJson(jsonOf(answer.data->projects.first(shown)))))
        shown = std::min(total, shown * 4);
    if (shown == total)
        return HttpLogger::maskedJson(answer.toJson());
    AllProjectsResponse part { answer.message, answer.success,
        Data { answer.data->projects.first(shown), answer.data->organizationDetails } };
    return HttpLogger::maskedJson(part.toJson());
}

// Preference writes are started and not awaited; the in-memory copy has the value at once.
void writePreference(const QString &key, const QString &value)
{
    PreferenceUtils::setString(key, value);
}
} // namespace

LoginBloc::LoginBloc(std::shared_ptr<ProjectStoreService> projectStore,
    std::shared_ptr<LoginApiRepository> loginApi, QObject *parent)
    : Bloc(
        std::make_shared<LoginInitial>(),
        [](const LoginState &a, const LoginState &b) { return a == b; }, parent)
    , m_projectStore(std::move(projectStore))
    , m_loginApi(std::move(loginApi))
{
}

void LoginBloc::setListingSink(ListingSink sink)
{
    m_listingSink = std::move(sink);
}

void LoginBloc::add(LoginEvent event)
{
    std::visit([this](auto &&e) { _onLoginWithAccessCode(std::move(e)); }, std::move(event));
}

QCoro::Task<> LoginBloc::_onLoginWithAccessCode(LoginWithAccessCode event)
{
    QPointer<LoginBloc> self(this);
    // Before anything is sent: a refusal may echo the code back.
    rememberSecret(event.accessCode);
    emitState(std::make_shared<LoginLoading>());

    // Every attempt, also one that fails, starts from an empty project store so that no
    // projects of an earlier sign-in survive into this one.
    emptyStore(m_projectStore);

    // Both services outlive this run even if the bloc goes away while it waits.
    const std::shared_ptr<LoginApiRepository> loginApi = m_loginApi;
    try {
        const std::optional<QString> deviceId = co_await getUniqueDeviceId();
        if (!self)
            co_return;

        Json body = Json::object();
        body["accessCode"] = toStdString(event.accessCode);
        body["email"] = toStdString(event.email);
        body["deviceId"] = deviceId ? Json(toStdString(*deviceId)) : Json(nullptr);

        std::optional<AllProjectsResponse> answer
            = co_await loginApi->authLoginListing(std::move(body));
        if (!self)
            co_return;
        readAnswer(std::move(answer));
    } catch (const std::exception &error) {
        if (self)
            emitState(std::make_shared<LoginFailure>(maskSecrets(errorText(error))));
    }
}

void LoginBloc::readAnswer(std::optional<AllProjectsResponse> result)
{
    // A listing can hold tens of thousands of projects: the info line is a summary, and
    // the body (masked, and cut like every logged body) only at debug level.
    qCInfo(lcLogin).noquote() << QStringLiteral("response ") + answerSummary(result);
    if (result)
        qCDebug(lcLogin).noquote() << QStringLiteral("response body ") + maskedBody(*result);

    if (!result) {
        QString message = QStringLiteral(
            "No answer from the server. Please check your connection and try again.");
        const QString reason = m_loginApi->lastFailureReason();
        if (!reason.isEmpty())
            message += u' ' + reason;
        throw TypeError(message);
    }
    AllProjectsResponse &answer = *result;

    if (answer.success != true) {
        emitState(std::make_shared<LoginFailure>(
            maskSecrets(answer.message.value_or(somethingWentWrong))));
        return;
    }

    if (!answer.data || !answer.data->organizationDetails)
        throw TypeError(QStringLiteral("The server's answer has no organization details."));
    const OrganizationId &organization = *answer.data->organizationDetails;
    writePreference(PreferenceKeys::lastSyncTime,
        organization.lastSyncTime ? QString::number(*organization.lastSyncTime)
                                  : QStringLiteral("null"));
    writePreference(PreferenceKeys::orgLogo, organization.logo.value_or(QStringLiteral("null")));

    if (!answer.message)
        throw TypeError(QStringLiteral("The server's answer has no message."));
    const QString message = *answer.message;
    if (m_listingSink)
        m_listingSink(std::make_shared<const AllProjectsResponse>(std::move(answer)));
    emitState(std::make_shared<LoginSuccess>(message));
}

} // namespace vellora
