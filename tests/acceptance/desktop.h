#pragma once

// A desktop for tests that drive the real client in a real window, as a user would: an X
// display (an Xvfb of our own when none is set), a session bus with an unlocked keyring so
// that the client keeps its access code between runs, private home folders, and the
// vellora executable under xdotool's keys and clicks.

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace vellora::test {

// The size every test gives the client's window, so that places on it are the same in
// every run.
inline constexpr QSize clientWindowSize { 1280, 800 };

// Starts an Xvfb of this process's own when DISPLAY is unset, and points DISPLAY at it.
// Call before the QGuiApplication exists; the server stops when the process exits.
bool ensureDisplay(QString *error);

// A private home for the client: folders, a session bus and an unlocked keyring.
class DesktopSession final
{
public:
    DesktopSession();
    ~DesktopSession();
    Q_DISABLE_COPY_MOVE(DesktopSession)

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    QString home() const { return m_dir.path(); }
    QString documentsDirectory() const;
    QString boxPath() const;
    QProcessEnvironment environment() const { return m_environment; }

    // The live entries of the client's project box (vellora-box dump), or an empty
    // object with *error set.
    QJsonObject storedEntries(QString *error = nullptr) const;
    // The names of the stored projects that are favourites, sorted.
    QStringList storedFavourites() const;
    // The names of every stored project, sorted.
    QStringList storedProjectNames() const;

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_error;
};

// Measures how long the client's user-interface thread takes to answer: it sends the
// window manager's _NET_WM_PING to the client's window every few milliseconds from a
// thread of its own and times each answer, which Qt gives from the thread that handles
// window events. A ping that is still unanswered when the watch stops counts for as long
// as it waited.
class UiWatchdog final
{
public:
    struct Stall
    {
        qint64 startedMs; // since the watch began
        qint64 lengthMs;
    };

    UiWatchdog() = default;
    ~UiWatchdog();
    Q_DISABLE_COPY_MOVE(UiWatchdog)

    bool start(quint32 window, QString *error);
    void stop();

    int answered() const { return m_answered.load(); }
    qint64 longestMs() const;
    QList<Stall> stallsOver(qint64 ms) const;
    // "longest 12 ms over 340 answers" or the list of stalls over the limit.
    QString report(qint64 limitMs) const;

private:
    void run(quint32 window);

    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_answered = 0;
    mutable QMutex m_mutex;
    QList<Stall> m_answers;
};

// The vellora executable, run in a DesktopSession against a server.
class ClientWindow final
{
public:
    ClientWindow(const DesktopSession &session, QString serverUrl, QString caBundle);
    ~ClientWindow();
    Q_DISABLE_COPY_MOVE(ClientWindow)

    static QString executable();
    // A variable for the client's environment from its next start on; an empty value
    // removes one set before.
    void setEnvironment(const QString &name, const QString &value);

    // Starts the client and waits for its window, which it places at the top left at
    // clientWindowSize. With watch, the UI watchdog runs from then on.
    bool start(bool watch = true);
    // Closes the window as a user would and waits for the process to end.
    bool close();
    // SIGKILL, as a crash or a power cut would end it.
    void kill();

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }
    bool crashed() const;
    // How the process ended: 0 once it quit cleanly (under the sanitizers, also with
    // nothing to report).
    int exitCode() const { return m_process.exitCode(); }
    QString errorString() const { return m_error; }
    quint32 window() const { return m_window; }
    UiWatchdog &watchdog() { return m_watchdog; }

    // Everything the client wrote so far (its debug logging is on).
    QString log();
    // Waits until a line containing text is logged after position from (a log() size).
    bool waitForLog(const QString &text, int timeoutMs = 30000, qsizetype from = 0);
    qsizetype logSize() { return log().size(); }

    // The projects in the last "Grid shows" line logged after position from, in their
    // order; with favouritesOnly, just the marked ones, sorted. "(no grid logged)" if none.
    QStringList gridShown(qsizetype from = 0, bool favouritesOnly = false);

    // Input through the X server, as from a keyboard and mouse.
    void signIn(const QString &email, const QString &accessCode);
    void type(const QString &text);
    void key(const QString &keys); // xdotool names: "ctrl+f", "Return", "Escape"
    void click(QPoint at); // window coordinates
    void scroll(QPoint at, int clicks); // negative: up

    QImage grab() const;
    // Waits until the window looks the same in two grabs 150 ms apart (animations done).
    QImage settled(int timeoutMs = 5000) const;

private:
    bool xdotool(const QStringList &arguments);

    const DesktopSession &m_session;
    QString m_serverUrl;
    QString m_caBundle;
    QProcessEnvironment m_extraEnvironment;
    QProcess m_process;
    QString m_log;
    QString m_error;
    quint32 m_window = 0;
    UiWatchdog m_watchdog;
};

// Saves numbered screenshots of one test under the build folder.
class ScreenshotAlbum final
{
public:
    explicit ScreenshotAlbum(const QString &name);
    QString folder() const { return m_folder; }
    // Saves image as NN-step.png and returns its path.
    QString save(const QImage &image, const QString &step);

private:
    QString m_folder;
    int m_next = 1;
};

} // namespace vellora::test

// main() for a test that needs a display: starts Xvfb when there is none, then runs the
// test object in a QGuiApplication on that display.
#define VELLORA_DESKTOP_TEST_MAIN(TestObject)                                                      \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QString displayError;                                                                      \
        if (!vellora::test::ensureDisplay(&displayError)) {                                        \
            std::fprintf(stderr, "no display: %s\n", qPrintable(displayError));                    \
            return 1;                                                                              \
        }                                                                                          \
        qputenv("QT_QPA_PLATFORM", "xcb");                                                         \
        QGuiApplication app(argc, argv);                                                           \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
