#include "app/server_reactions.h"

#include "core/navigation.h"
#include "local_store/preference_utils.h"

namespace vellora {

namespace {

const QString loginRoute = u"/login"_qs;

void showError(const std::optional<QString> &serverMessage)
{
    Navigator *navigator = navigatorKey().currentState();
    if (!navigator)
        return;
    if (serverMessage)
        showSnackBar(navigator, *serverMessage);
}

void redirectUser(const std::optional<QString> &serverMessage)
{
    PreferenceUtils::clearPreferences();
    Navigator *navigator = navigatorKey().currentState();
    if (!navigator)
        return;
    // The code and preferences are gone whatever the body says, so the user goes to sign-in
    // also when the server gave no message: left on the grid, the next start would show
    // the sign-in screen without a word why.
    const QString text = serverMessage.value_or(
        u"The server no longer accepts this access code. Please sign in again."_qs);
    afterCurrentFrame(navigator, [navigator, text] {
        showSnackBar(navigator, text);
        navigator->go(loginRoute);
    });
}

} // namespace

void reactToServiceEvent(const NetworkApiService::Event &event)
{
    switch (event.kind) {
    case Failure::Kind::Offline:
        showSnackBar(currentContext(), u"No Internet Connection Available"_qs);
        return;
    case Failure::Kind::BadRequest:
        showError(event.serverMessage);
        return;
    case Failure::Kind::SignedOut:
        redirectUser(event.serverMessage);
        return;
    default:
        return;
    }
}

void installServiceReactions(NetworkApiService &service)
{
    service.setEventHandler(&reactToServiceEvent);
}

} // namespace vellora
