#include "local_store/preference_utils.h"

#include <QCoro/QCoroSignal>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QSettings>
#include <vector>

Q_LOGGING_CATEGORY(lcPreferences, "vellora.preferences")

namespace vellora {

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
        if (!m_credentialsAvailable)
            co_return true; // kept in memory for this run
        co_return co_await m_credentials->write(key, value);
    }

    void clear()
    {
        m_values.clear();
        m_settings->clear();
        m_settings->sync();
        if (m_credentialsAvailable)
            m_credentials->remove(PreferenceKeys::accessCode);
    }

private:
    static bool isSecret(const QString &key) { return key == PreferenceKeys::accessCode; }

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
};

namespace {

struct Registry
{
    PreferenceUtils::Backend backend;
    std::unique_ptr<PreferenceStore> store;
    // Signals the end of a load to anyone who asked while it ran.
    std::unique_ptr<QObject> loading;
};

class LoadSignal final : public QObject
{
    Q_OBJECT
signals:
    void finished();
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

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

    bool credentialsAvailable = true;
    const auto secret = co_await backend.credentials->read(PreferenceKeys::accessCode);
    if (!secret) {
        credentialsAvailable = false;
        qCWarning(lcPreferences).noquote()
            << QStringLiteral("No keychain is available (%1); the access code is kept in memory "
                              "for this run only.")
                   .arg(secret.error());
    } else if (*secret) {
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
