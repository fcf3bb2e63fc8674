#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <expected>
#include <functional>
#include <memory>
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

class KeyValueStore;
class MyApp;

// The store of the run, whose home is the documents directory.
KeyValueStore &keyValueStore();
// The user's documents directory, or VELLORA_DOCUMENTS_DIR when that is set.
QString documentsDirectory();

// The offline pack's folder: VELLORA_OFFLINE_DIR, else "offline" in the application's
// data folder.
QString offlineDirectory();
// Settings (QSettings) of the storage section: the most the pack and the picture cache may
// take, in bytes; 0 or absent for the built-in behaviour.
inline QString storagePackLimitKey()
{
    return QStringLiteral("storage/packLimitBytes");
}
inline QString storageCacheLimitKey()
{
    return QStringLiteral("storage/cacheLimitBytes");
}

// Opens the key-value store in the documents directory and fills the service registry.
QCoro::Task<std::expected<void, QString>> setupLocator();

struct StartUpResult
{
    std::unique_ptr<MyApp> window; // null when start-up failed
    QString error; // the one line to print before exiting
};

// Opens both stores (side by side), waits for the preferences, and makes the window.
QCoro::Task<StartUpResult> startUp();

} // namespace vellora
