/*
 * The registry is a function-local static, so it lasts until exit.
 */
#include "core/service_locator.h"

namespace vellora {

ServiceLocator &serviceLocator()
{
    static ServiceLocator instance;
    return instance;
}

} // namespace vellora
