// A stand-in for the desktop's wallet on a private session bus, so that the start-up
// measurement finds an access code and opens on the project page:
//   startup_keychain <access code>
// Serves the few calls QtKeychain makes to KWallet 5; prints "ready" once registered.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QHash>
#include <cstdio>

namespace {

// Answers wallet calls on the session bus from one in-memory hash, which starts with the access
// code from the command line and is lost at exit. The adaptor exports its public slots as D-Bus
// methods, so their names and parameter types are the wire contract and must stay as callers
// expect.
class Wallet final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KWallet")

public:
    Wallet(QObject *parent, const QString &accessCode)
        : QDBusAbstractAdaptor(parent)
    {
        m_entries.insert(QStringLiteral("accessCode"), accessCode);
    }

public slots:
    bool isEnabled() { return true; }
    QString networkWallet() { return QStringLiteral("kdewallet"); }
    QString localWallet() { return QStringLiteral("kdewallet"); }
    bool isOpen(const QString &) { return true; }
    // Every open yields handle 1, and no later call checks the handle it is given.
    int open(const QString &, qlonglong, const QString &) { return 1; }
    bool hasFolder(int, const QString &, const QString &) { return true; }
    bool createFolder(int, const QString &, const QString &) { return true; }
    // Wallet and folder arguments are ignored, so the same key in two folders is one entry.
    bool hasEntry(int, const QString &, const QString &key, const QString &)
    {
        return m_entries.contains(key);
    }
    int entryType(int, const QString &, const QString &key, const QString &)
    {
        return m_entries.contains(key) ? 1 : 0; // 1: a password
    }
    QString readPassword(int, const QString &, const QString &key, const QString &)
    {
        // An unknown key reads as an empty string, so only hasEntry or entryType tells it from an
        // empty password.
        return m_entries.value(key);
    }
    int writePassword(
        int, const QString &, const QString &key, const QString &value, const QString &)
    {
        m_entries.insert(key, value);
        return 0;
    }
    int removeEntry(int, const QString &, const QString &key, const QString &)
    {
        // Removing an absent key also returns 0.
        m_entries.remove(key);
        return 0;
    }

private:
    QHash<QString, QString> m_entries;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_keychain <access code>\n");
        return 2;
    }
    QObject root;
    // The root object owns the adaptor and deletes it when main returns.
    new Wallet(&root, QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object goes first, so a client that sees the service name appear already finds the path.
    if (!bus.registerObject(QStringLiteral("/modules/kwalletd5"), &root)
        || !bus.registerService(QStringLiteral("org.kde.kwalletd5"))) {
        std::fprintf(stderr, "startup_keychain: cannot register on the session bus\n");
        return 1;
    }
    std::printf("ready\n");
    // Piped stdout is block-buffered, so without the flush a waiting parent would not see the line
    // while the event loop runs.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "startup_keychain.moc"
