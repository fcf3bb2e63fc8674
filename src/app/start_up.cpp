/*
 * Registers platform facilities and, separately, carries out the start that ends in a window. A
 * facility that fails is logged and passed over, while a store that fails ends startUp() with an
 * error and a null window. The window comes last because its constructor already navigates, using
 * the preferences and the services.
 */
#include "app/start_up.h"

#include "app/my_app.h"
#include "core/logging.h"
#include "local_store/preference_utils.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QSysInfo>
#include <stdexcept>

namespace vellora {

std::vector<PlatformFacility> platformFacilities()
{
    return {
        { QStringLiteral("device information"), [] { (void)QSysInfo::machineUniqueId(); } },
        { QStringLiteral("documents directory lookup"),
            [] {
                if (QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).isEmpty())
                    throw std::runtime_error("no documents directory");
            } },
        { QStringLiteral("share sheet"), [] {} },
        { QStringLiteral("preference store"), [] {} },
        { QStringLiteral("URL opener"), [] {} },
        { QStringLiteral("video player"), [] {} },
    };
}

void registerPlatformFacilities(const std::vector<PlatformFacility> &facilities)
{
    for (const PlatformFacility &facility : facilities) {
        try {
            facility.registerFacility();
        } catch (const std::exception &error) {
            // For the documents entry this reads "Could not register the documents directory
            // lookup: no documents directory." followed by the general warning. Both values go
            // into one arg() call, so a percent sign in the name is not taken for a placeholder.
            qCWarning(lcApp).noquote()
                << QStringLiteral("Could not register the %1: %2. "
                                  "The application may not work as expected.")
                       .arg(facility.name, QString::fromUtf8(error.what()));
        }
    }
}

QCoro::Task<StartUpResult> startUp()
{
    // The preferences open alongside the store; the first route reads the access code,
    // so the window waits for both.
    QCoro::Task<PreferenceStore *> preferences = PreferenceUtils::init();
    const auto located = co_await setupLocator();
    if (!located)
        co_return StartUpResult { nullptr, located.error() };
    // Awaited only for its completion; the store it yields is reached through PreferenceUtils.
    co_await preferences;
    co_return StartUpResult { std::make_unique<MyApp>(), {} };
}

} // namespace vellora
