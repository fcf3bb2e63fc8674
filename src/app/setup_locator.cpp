#include "app/start_up.h"

namespace vellora {

QCoro::Task<std::expected<void, QString>> setupLocator()
{
    co_return std::expected<void, QString> {};
}

} // namespace vellora
