#pragma once

#include "local_store/credential_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace vellora {

namespace PreferenceKeys {
inline const QString accessCode = QStringLiteral("accessCode");
inline const QString email = QStringLiteral("email");
inline const QString lastSyncTime = QStringLiteral("lastSyncTime");
inline const QString orgLogo = QStringLiteral("orgLogo");
} // namespace PreferenceKeys

class PreferenceStore;

// The client's string settings. Reads come from an in-memory copy loaded once; writes
// change the copy at once and reach the disk afterwards. "accessCode" lives in the
// credential store (the OS keychain), never in the settings file.
class PreferenceUtils final
{
public:
    PreferenceUtils() = delete;

    // Opens the store once; later calls (and calls made while it opens) share that load.
    static QCoro::Task<PreferenceStore *> init();
    // No value before the store has opened; "" for a missing key once it has.
    static std::optional<QString> getString(const QString &key);
    // Opens the store first when needed. Completes with the platform's success flag.
    static QCoro::Task<bool> setString(QString key, QString value);
    // Removes every key; does nothing before the store has opened.
    static void clearPreferences();
    // The same, completing with false when the keychain did not delete the access code
    // (it is then not used at the next start, and deleting it is tried again).
    static QCoro::Task<bool> clearPreferencesAndCode();
    // Runs after every clearPreferences() that found the store open: the account is
    // leaving this computer, and data kept elsewhere for it goes too.
    static void addClearListener(std::function<void()> listener);
    static bool isOpen();

    // Where the values live. Set before init(); the defaults are the user's QSettings and
    // the OS keychain.
    struct Backend
    {
        std::function<std::unique_ptr<QSettings>()> openSettings;
        std::shared_ptr<CredentialStore> credentials;
    };
    static void setBackend(Backend backend);
    // Forgets the open store (tests).
    static void reset();
};

} // namespace vellora
