#include "local_store/preference_utils.h"

#include "core/navigation.h"
#include "core/secret_masking.h"

#include <QCoro/QCoroSignal>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QSettings>
#include <vector>

Q_LOGGING_CATEGORY(lcPreferences, "vellora.preferences")

namespace vellora {

namespace {

// Written to the settings file by a logout and removed by the next sign-in: an access code
// that the keychain would not delete then stays unused, and the next start shows sign-in.
const QString signedOutKey = QStringLiteral("signedOut");

// Whether the store is still the open one (tests replace it while the keychain works).
bool isOpenStore(const PreferenceStore *store);

} // namespace

class PreferenceStore final
{
public:
    PreferenceStore(std::function<std::unique_ptr<QSettings>()> openSettings,
        std::unique_ptr<QSettings> settings, std::shared_ptr<CredentialStore> credentials,
        bool credentialsAvailable, QHash<QString, QString> values)
        : m_openSettings(std::move(openSettings))
        , m_settings(std::move(settings))
        , m_credentials(std::move(credentials))
        , m_credentialsAvailable(credentialsAvailable)
        , m_values(std::move(values))
    {
    }

    std::optional<QString> value(const QString &key) const { return m_values.value(key); }

    QCoro::Task<bool> write(QString key, QString value)
    {
        m_values.insert(key, value);
        if (!isSecret(key))
            co_return persist(key, value);
        if (!m_credentialsAvailable) {
            if (!value.isEmpty())
                tellCodeNotRemembered(QStringLiteral("no keychain is available"));
            co_return true; // kept in memory for this run
        }
        // The store may be replaced (tests) while the keychain works: keep what is needed.
        const std::shared_ptr<CredentialStore> credentials = m_credentials;
        const bool written = co_await credentials->write(key, value);
        if (!isOpenStore(this))
            co_return written;
        if (!written) {
            tellCodeNotRemembered(QStringLiteral("the keychain refused to store it (it may be "
                                                 "locked and unable to ask for its password)"));
            co_return false;
        }
        if (!value.isEmpty()) {
            m_settings->remove(signedOutKey);
            m_settings->sync();
        }
        co_return true;
    }

    // Completes with false when the keychain still holds the access code.
    QCoro::Task<bool> clear()
    {
        m_values.clear();
        m_settings->clear();
        if (!m_credentialsAvailable) {
            m_settings->sync();
            co_return true;
        }
        m_settings->setValue(signedOutKey, QStringLiteral("true"));
        m_settings->sync();
        const std::shared_ptr<CredentialStore> credentials = m_credentials;
        const bool removed = co_await credentials->remove(PreferenceKeys::accessCode);
        if (!removed)
            qCWarning(lcPreferences).noquote()
                << QStringLiteral("The keychain did not delete the access code; it will not "
                                  "be used, and deleting it is tried again at the next start.");
        co_return removed;
    }

private:
    static bool isSecret(const QString &key) { return key == PreferenceKeys::accessCode; }

    // Logged every time, said in the window once: the user can do nothing about it but
    // should know before the next start asks for the code again.
    void tellCodeNotRemembered(const QString &why)
    {
        qCWarning(lcPreferences).noquote()
            << QStringLiteral("The access code will not be remembered after this run: %1").arg(why);
        if (m_toldNotRemembered)
            return;
        m_toldNotRemembered = true;
        showSnackBar(currentContext(),
            QStringLiteral("Your access code will not be remembered on this computer: the "
                           "system keychain cannot store it. You will be asked to sign in at "
                           "the next start."));
    }

    // QSettings keeps the first error it met, so a file that could not be read or written
    // once is opened again at the next write: a folder that has become writable is used
    // from then on, with everything this run holds in memory.
    bool persist(const QString &key, const QString &value)
    {
        if (m_settings->status() == QSettings::AccessError) {
            std::unique_ptr<QSettings> reopened = m_openSettings();
            if (reopened->status() == QSettings::AccessError)
                return false;
            m_settings = std::move(reopened);
            for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
                if (!isSecret(it.key()))
                    m_settings->setValue(it.key(), it.value());
            }
        }
        m_settings->setValue(key, value);
        m_settings->sync();
        // A FormatError stays from the load; the file is still written.
        return m_settings->status() != QSettings::AccessError;
    }

    std::function<std::unique_ptr<QSettings>()> m_openSettings;
    std::unique_ptr<QSettings> m_settings;
    std::shared_ptr<CredentialStore> m_credentials;
    bool m_credentialsAvailable;
    QHash<QString, QString> m_values;
    bool m_toldNotRemembered = false;
};

namespace {

struct Registry
{
    PreferenceUtils::Backend backend;
    std::unique_ptr<PreferenceStore> store;
    // Signals the end of a load to anyone who asked while it ran.
    std::unique_ptr<QObject> loading;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

bool isOpenStore(const PreferenceStore *store)
{
    return registry().store.get() == store;
}

class LoadSignal final : public QObject
{
    Q_OBJECT
signals:
    void finished();
};

PreferenceUtils::Backend defaultBackend()
{
    return { [] { return std::make_unique<QSettings>(); },
        std::make_shared<KeychainCredentialStore>(QStringLiteral("Vellora")) };
}

QCoro::Task<std::unique_ptr<PreferenceStore>> load(PreferenceUtils::Backend backend)
{
    std::unique_ptr<QSettings> settings = backend.openSettings();
    // A damaged file must not keep the store closed: the access code would then be kept
    // nowhere and every start would return to sign-in. Keep what could be read.
    switch (settings->status()) {
    case QSettings::NoError:
        break;
    case QSettings::FormatError:
        qCWarning(lcPreferences).noquote()
            << QStringLiteral("Some lines of the preferences file %1 cannot be read; the "
                              "others are used and the file is written again at the next change.")
                   .arg(settings->fileName());
        break;
    case QSettings::AccessError:
        qCWarning(lcPreferences).noquote()
            << QStringLiteral("The preferences file %1 cannot be read; starting with none, "
                              "kept in memory until it can be written.")
                   .arg(settings->fileName());
        break;
    }
    QHash<QString, QString> values;
    for (const QString &key : settings->allKeys())
        values.insert(key, settings->value(key).toString());
    // An access code left in the settings file by an older build moves out of it.
    values.remove(PreferenceKeys::accessCode);
    settings->remove(PreferenceKeys::accessCode);

    const bool signedOut = values.take(signedOutKey) == QStringLiteral("true");

    bool credentialsAvailable = true;
    const auto secret = co_await backend.credentials->read(PreferenceKeys::accessCode);
    if (!secret) {
        credentialsAvailable = false;
        qCWarning(lcPreferences).noquote()
            << QStringLiteral("No keychain is available (%1); the access code is kept in memory "
                              "for this run only.")
                   .arg(secret.error());
    } else if (*secret && signedOut) {
        // The logout could not delete it: it must not sign anyone in.
        qCWarning(lcPreferences).noquote()
            << QStringLiteral("An access code left in the keychain by a logout is not used; "
                              "deleting it again.");
        if (!co_await backend.credentials->remove(PreferenceKeys::accessCode))
            qCWarning(lcPreferences).noquote()
                << QStringLiteral("The keychain still did not delete the access code.");
    } else if (*secret) {
        rememberSecret(**secret);
        values.insert(PreferenceKeys::accessCode, **secret);
    }
    co_return std::make_unique<PreferenceStore>(backend.openSettings, std::move(settings),
        backend.credentials, credentialsAvailable, std::move(values));
}

} // namespace

QCoro::Task<PreferenceStore *> PreferenceUtils::init()
{
    Registry &r = registry();
    if (r.store)
        co_return r.store.get();
    if (r.loading) {
        auto *signal = static_cast<LoadSignal *>(r.loading.get());
        co_await qCoro(signal, &LoadSignal::finished);
        co_return r.store.get();
    }
    r.loading = std::make_unique<LoadSignal>();
    if (!r.backend.openSettings)
        r.backend = defaultBackend();
    r.store = co_await load(r.backend);
    // Waiters resume from the event loop, so the signal's sender must outlive this step.
    QObject *loading = r.loading.release();
    emit static_cast<LoadSignal *>(loading)->finished();
    loading->deleteLater();
    co_return r.store.get();
}

std::optional<QString> PreferenceUtils::getString(const QString &key)
{
    const Registry &r = registry();
    if (!r.store)
        return std::nullopt;
    return r.store->value(key).value_or(QString());
}

QCoro::Task<bool> PreferenceUtils::setString(QString key, QString value)
{
    if (key == PreferenceKeys::accessCode)
        rememberSecret(value);
    PreferenceStore *store = co_await init();
    if (!store)
        co_return false;
    co_return co_await store->write(key, value);
}

namespace {
std::vector<std::function<void()>> &clearListeners()
{
    static std::vector<std::function<void()>> listeners;
    return listeners;
}
} // namespace

void PreferenceUtils::clearPreferences()
{
    if (PreferenceStore *store = registry().store.get()) {
        store->clear();
        for (const auto &listener : clearListeners())
            listener();
    }
}

void PreferenceUtils::addClearListener(std::function<void()> listener)
{
    clearListeners().push_back(std::move(listener));
}

QCoro::Task<bool> PreferenceUtils::clearPreferencesAndCode()
{
    PreferenceStore *store = registry().store.get();
    if (!store)
        co_return true;
    // Whoever keeps the account's data elsewhere (its media, its caches) lets go of it
    // now too, not only on the server's sign-out: the logout takes this path.
    QCoro::Task<bool> cleared = store->clear();
    for (const auto &listener : clearListeners())
        listener();
    co_return co_await std::move(cleared);
}

bool PreferenceUtils::isOpen()
{
    return registry().store != nullptr;
}

void PreferenceUtils::setBackend(Backend backend)
{
    registry().backend = std::move(backend);
}

void PreferenceUtils::reset()
{
    registry().store.reset();
}

} // namespace vellora

#include "preference_utils.moc"
