/*
 * Reads the machine's identifier from the registry on Windows and through QSysInfo elsewhere, with
 * no value when there is none.
 */
#include "core/device_id.h"

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include <QSysInfo>
#endif

namespace vellora {

// Nothing is awaited inside, so the result is ready when the call returns.
QCoro::Task<std::optional<QString>> getUniqueDeviceId()
{
#ifdef Q_OS_WIN
    const QSettings registry(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SQMClient"),
        QSettings::NativeFormat);
    const QVariant id = registry.value(QStringLiteral("MachineId"));
    if (!id.isValid())
        co_return std::nullopt;
    co_return id.toString();
#else
    const QByteArray id = QSysInfo::machineUniqueId();
    if (id.isEmpty())
        co_return std::nullopt;
    co_return QString::fromLatin1(id);
#endif
}

} // namespace vellora
