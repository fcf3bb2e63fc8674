#include "app/my_app.h"
#include "app/start_up.h"
#include "core/logging.h"
#include "core/server_config.h"
#include "core/service_locator.h"
#include "local_store/preference_utils.h"
#include "media/network_media_device.h"
#include "network/tls_trust.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

using namespace vellora;

namespace {

// For looking at screens from scripts: VELLORA_GRAB=file.png [VELLORA_GRAB_SIZE=WxH]
// [VELLORA_GRAB_DELAY=ms] saves the window to a PNG and quits.
void grabWhenAsked(MyApp &window)
{
    const QString file = qEnvironmentVariable("VELLORA_GRAB");
    if (file.isEmpty())
        return;
    const QStringList size = qEnvironmentVariable("VELLORA_GRAB_SIZE").split(u'x');
    // "1280x800" splits into two parts and resizes the window. An unset variable gives a single
    // empty part, so the window keeps its size.
    if (size.size() == 2)
        window.resize(size[0].toInt(), size[1].toInt());
    const int delay = qEnvironmentVariableIntValue("VELLORA_GRAB_DELAY");
    // An unset or unreadable delay reads as 0 and becomes 1000 ms. With the window as the timer's
    // context, the call is dropped if the window is destroyed first, so the captured reference is
    // not used after that.
    QTimer::singleShot(delay > 0 ? delay : 1000, &window, [&window, file] {
        window.grab().save(file);
        QCoreApplication::quit();
    });
}

// For start-up measurements: VELLORA_REPORT_FIRST_FRAME=1 prints the monotonic clock
// (CLOCK_MONOTONIC, in nanoseconds) once the project page's first frame has been drawn;
// with the value "quit" the client also quits then.
class FirstFrameReporter final : public QObject
{
public:
    explicit FirstFrameReporter(bool quitAfter)
        : m_quitAfter(quitAfter)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sits on the application and sees the events of every object, so the cheap
        // flag is tested first. It also limits the report to one.
        if (!m_seen && event->type() == QEvent::Paint && watched->objectName() == u"projectPage") {
            m_seen = true;
            // The queued call runs once this round of painting has reached the screen.
            QTimer::singleShot(0, this, [this] {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                std::fprintf(stderr, "vellora: first frame of /home at %lld ns\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
                std::fflush(stderr);
                if (m_quitAfter)
                    QCoreApplication::quit();
            });
        }
        // The event is passed on; returning true would keep the page from painting.
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_quitAfter;
    bool m_seen = false;
};

void reportFirstFrameWhenAsked(QApplication &app)
{
    const QString mode = qEnvironmentVariable("VELLORA_REPORT_FIRST_FRAME");
    if (mode.isEmpty())
        return;
    auto *reporter = new FirstFrameReporter(mode == u"quit");
    reporter->setParent(&app);
    app.installEventFilter(reporter);
}

// Holds a reference to `main`'s window pointer across the wait, so that variable has to outlive
// the coroutine. While `startUp` is pending, control goes back to the event loop.
QCoro::Task<> showApplication(std::unique_ptr<MyApp> &window)
{
    StartUpResult started = co_await startUp();
    if (!started.window) {
        std::fprintf(stderr, "%s\n", qPrintable(started.error));
        QCoreApplication::exit(1);
        co_return;
    }
    window = std::move(started.window);
    window->show();
    grabWhenAsked(*window);
}

// --version and --help answer before QApplication exists, so that they work where no display
// is (a package check, a terminal over ssh).
std::optional<int> answerInformationOptions(int argc, char *argv[])
{
    // The first information option found decides, whatever stands around it: "--server-url URL
    // --help" prints the help and never looks at the URL.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vellora %s\n", VELLORA_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            // This runs before `main` sets the base URL, so the address printed is the built-in
            // one even if the command line names another.
            std::printf("Usage: vellora [--server-url URL]\n"
                        "Presents your organisation's portfolio of past projects.\n\n"
                        "  --server-url URL  the portfolio server (https only); overrides\n"
                        "                    VELLORA_SERVER_URL and the built-in %s\n"
                        "  --version         print the version and exit\n"
                        "  --help            print this help and exit\n\n"
                        "VELLORA_CA_BUNDLE=FILE trusts the PEM certificates in FILE as well as\n"
                        "the system's. See vellora(1).\n",
                qPrintable(ServerConfig::baseUrl().toString()));
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const auto exitCode = answerInformationOptions(argc, argv))
        return *exitCode;
    registerPlatformFacilities(platformFacilities());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vellora"));
    QApplication::setApplicationName(QStringLiteral("Vellora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vellora"));
    QApplication::setDesktopFileName(QStringLiteral("app.vellora.Vellora"));
    QApplication::setApplicationVersion(QStringLiteral(VELLORA_VERSION));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
#ifdef NDEBUG
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("vellora.*.debug=false"));
#endif

    const auto serverUrl = ServerConfig::resolve(
        QApplication::arguments(), qEnvironmentVariable("VELLORA_SERVER_URL"));
    if (!serverUrl) {
        std::fprintf(stderr, "%s\n", qPrintable(serverUrl.error()));
        return 2;
    }
    ServerConfig::setBaseUrl(*serverUrl);
    if (const auto trusted = configureTrustFromEnvironment(); !trusted) {
        std::fprintf(stderr, "%s\n", qPrintable(trusted.error()));
        return 2;
    }

    // A run that ended without closing its video leaves the video's copy behind; the
    // temporary folder may be memory, so it goes before anything else is done.
    NetworkMediaDevice::removeLeftSpills();

    Theme::apply();
    reportFirstFrameWhenAsked(app);
    std::unique_ptr<MyApp> window;
    QTimer::singleShot(0, &app, [&window] { showApplication(window); });
    const int exitCode = QApplication::exec();
    // The state holders and services go before the application object does.
    window.reset();
    releaseAppRouteServices();
    serviceLocator().reset();
    return exitCode;
}
