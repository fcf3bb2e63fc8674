#pragma once

#include "core/bloc.h"
#include "core/json.h"
#include "feature/login/login_event.h"
#include "feature/login/login_state.h"
#include "network/models/all_projects_response.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace vellora {

class LoginApiRepository;
class ProjectStoreService;

// Checks an e-mail address and access code against the portfolio server.
//
//   LoginWithAccessCode
//     -> LoginLoading        the local project store starts emptying (not awaited)
//     -> device id, POST /project/ListingForApp {accessCode, email, deviceId}
//     -> LoginSuccess(msg)   "success" true: "lastSyncTime" and "orgLogo" written first
//     -> LoginFailure(msg)   "success" false: the server's message or "Something went wrong";
//                            no answer or an unreadable one: the reading error's text
//
// A state equal to the current one is not passed on; two failures in a row are both seen
// because LoginLoading lies between them. The access code and e-mail are stored by the
// screen, not here.
class LoginBloc final : public Bloc<LoginState>
{
    Q_OBJECT

public:
    LoginBloc(std::shared_ptr<ProjectStoreService> projectStore,
        std::shared_ptr<LoginApiRepository> loginApi, QObject *parent = nullptr);

    void add(LoginEvent event);

private:
    QCoro::Task<> _onLoginWithAccessCode(LoginWithAccessCode event);
    void readAnswer(const std::optional<AllProjectsResponse> &answer);

    std::shared_ptr<ProjectStoreService> m_projectStore;
    std::shared_ptr<LoginApiRepository> m_loginApi;
};

} // namespace vellora
