#include "app/start_up.h"

#include "core/logging.h"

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
            qCWarning(lcApp).noquote()
                << QStringLiteral("Could not register the %1: %2. "
                                  "The application may not work as expected.")
                       .arg(facility.name, QString::fromUtf8(error.what()));
        }
    }
}

} // namespace vellora
