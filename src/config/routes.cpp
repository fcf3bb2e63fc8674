/*
 * Chooses the first route from the stored access code, which the preferences must have loaded by
 * then.
 */
#include "config/routes.h"

#include "local_store/preference_utils.h"

namespace vellora::Routes {

QString initialLocation()
{
    const std::optional<QString> code = PreferenceUtils::getString(PreferenceKeys::accessCode);
    return !code || code->isEmpty() ? login : home;
}

} // namespace vellora::Routes
