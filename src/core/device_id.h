#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vellora {

// The identifier the operating system keeps for this machine, or no value when it has
// none: the machine id on Linux, SOFTWARE\Microsoft\SQMClient\MachineId on Windows.
QCoro::Task<std::optional<QString>> getUniqueDeviceId();

} // namespace vellora
