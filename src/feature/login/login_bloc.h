#pragma once

#include "base/json.h"
#include "core/bloc.h"
#include "feature/login/login_event.h"
#include "feature/login/login_state.h"
#include "feature/portfolio/data/models/all_projects_response.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

namespace vellora {

class LoginApiRepository;
class ProjectStoreService;
struct AllProjectsResponse;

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
// screen, not here. The answer of a successful attempt goes to the listing sink, if one
// is set, before LoginSuccess: the first loads after sign-in read it from there.
class LoginBloc final : public Bloc<LoginState>
{
    Q_OBJECT

public:
    LoginBloc(std::shared_ptr<ProjectStoreService> projectStore,
        std::shared_ptr<LoginApiRepository> loginApi, QObject *parent = nullptr);

    using ListingSink = std::function<void(std::shared_ptr<const AllProjectsResponse>)>;

    void add(LoginEvent event);
    void setListingSink(ListingSink sink);

private:
    QCoro::Task<> _onLoginWithAccessCode(LoginWithAccessCode event);
    void readAnswer(std::optional<AllProjectsResponse> answer);

    std::shared_ptr<ProjectStoreService> m_projectStore;
    std::shared_ptr<LoginApiRepository> m_loginApi;
    ListingSink m_listingSink;
};

} // namespace vellora
