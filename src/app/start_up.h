#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <expected>
#include <functional>
#include <vector>

namespace vellora {

// A platform facility that registers itself before start-up; a failing one is reported
// on the console and the others still register.
struct PlatformFacility
{
    QString name;
    std::function<void()> registerFacility; // throws on failure
};

std::vector<PlatformFacility> platformFacilities();
void registerPlatformFacilities(const std::vector<PlatformFacility> &facilities);

// Opens the key-value store in the documents directory and fills the service registry.
QCoro::Task<std::expected<void, QString>> setupLocator();

} // namespace vellora
