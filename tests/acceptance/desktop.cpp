/*
 * Runs the real client on an X display for acceptance tests and works it from outside.
 * ensureDisplay() comes first, because the session copies the environment and the X helpers
 * connect through DISPLAY. DesktopSession then builds a temporary home with its own bus and
 * keyring, and ClientWindow starts the client in it, finds its window by process id and sends
 * input through xdotool. Meanwhile a UiWatchdog thread can ping the window and record how long the
 * answers take. Tests read results from the client's log, from screen grabs and from the stored
 * box.
 */
#include "acceptance/desktop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace vellora::test {

namespace {

// Stays 0 when the tests run on a display that was already there, so nothing is stopped at exit.
pid_t ownXvfb = 0;

void stopOwnXvfb()
{
    if (ownXvfb > 0) {
        ::kill(ownXvfb, SIGTERM);
        ::waitpid(ownXvfb, nullptr, 0);
        ownXvfb = 0;
    }
}

QString boxTool()
{
    return QStringLiteral(VELLORA_BINARY_DIR "/tools/vellora_box/vellora-box");
}

// Runs a program to its end and returns its standard output, or "" with *error set.
QString runToEnd(const QString &program, const QStringList &arguments, QString *error,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // A program that cannot start, runs past 30 seconds, crashes or exits with a code other than 0
    // is a failure, and what it had printed is dropped.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        // Callers that poll pass null, since a failed try is expected there.
        if (error) {
            *error = QStringLiteral("%1 %2 failed: %3%4")
                         .arg(program, arguments.join(u' '), process.errorString(),
                             QString::fromUtf8(process.readAllStandardError()));
        }
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    // The 0 lets the server create an atom it does not know yet, so XCB_ATOM_NONE comes back just
    // when the request itself fails.
    auto cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// What a window manager sends when the user closes a window.
void sendDeleteWindow(quint32 window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    // xcb_connect() reports failure through the connection's state, not through a null pointer,
    // and the connection must be released either way.
    if (!xcb_connection_has_error(connection)) {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = internAtom(connection, "WM_PROTOCOLS");
        message.data.data32[0] = internAtom(connection, "WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the event to the client that created the
        // window.
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
            reinterpret_cast<const char *>(&message));
        // A round trip, so that the server has handled the message before this
        // connection closes: a request still unread at the close is dropped.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    xcb_disconnect(connection);
}

// The process's main window: mapped, managed (pop-ups and tool tips bypass the window
// manager) and the largest of them. 0 while there is none.
quint32 findMainWindow(qint64 pid)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return 0;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t pidAtom = internAtom(connection, "_NET_WM_PID");
    auto free = [](void *reply) { std::free(reply); };
    std::unique_ptr<xcb_query_tree_reply_t, decltype(free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), free);
    quint32 found = 0;
    int largest = 0;
    // Only direct children of the root are looked at, so a window is found here when no window
    // manager has put it inside a frame.
    const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
    for (int i = 0; i < count; ++i) {
        const xcb_window_t window = xcb_query_tree_children(tree.get())[i];
        std::unique_ptr<xcb_get_property_reply_t, decltype(free)> owner(
            xcb_get_property_reply(connection,
                xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr),
            free);
        // The length is in bytes, so 4 means one 32-bit process id. A window without the property
        // has length 0 and is skipped.
        if (!owner || xcb_get_property_value_length(owner.get()) != 4
            || *static_cast<const uint32_t *>(xcb_get_property_value(owner.get())) != pid)
            continue;
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(free)> attributes(
            xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, window), nullptr),
            free);
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(free)> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
            free);
        // A window can vanish between the tree query and these requests. Its replies are then null
        // and it is skipped.
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE
            || attributes->override_redirect)
            continue;
        const int area = geometry->width * geometry->height;
        // Of windows with equal area the first one met is kept.
        if (area > largest) {
            largest = area;
            found = window;
        }
    }
    xcb_disconnect(connection);
    return found;
}

} // namespace

// Makes sure DISPLAY names an X server, starting a private Xvfb when it is unset. On failure it
// returns false with the reason in *error, which must not be null.
bool ensureDisplay(QString *error)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return true;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        *error = QStringLiteral("DISPLAY is unset and Xvfb is not installed (scripts/setup.sh "
                                "installs it)");
        return false;
    }
    // Xvfb picks a free display itself and writes the number into this pipe, so runs side by side
    // do not compete for a fixed one.
    int pipe[2];
    if (::pipe(pipe) != 0) {
        *error = QStringLiteral("pipe failed");
        return false;
    }
    // The argument strings are built before the fork, so the child has nothing but system calls to
    // make before it becomes Xvfb.
    const QByteArray program = xvfb.toLocal8Bit();
    const QByteArray displayFd = QByteArray::number(pipe[1]);
    // Width, height and colour depth: a size of 1280 by 800 would give "1280x800x24".
    const QByteArray screen = QByteArray::number(clientWindowSize.width()) + 'x'
        + QByteArray::number(clientWindowSize.height()) + "x24";
    const pid_t child = ::fork();
    if (child == 0) {
        // Xvfb goes when the test does, however the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(pipe[0]);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execl(program.constData(), "Xvfb", "-displayfd", displayFd.constData(), "-screen", "0",
            screen.constData(), "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[1]);
    // This runs in the parent alone, as the child has either become Xvfb or exited with 127.
    if (child < 0) {
        ::close(pipe[0]);
        *error = QStringLiteral("fork failed");
        return false;
    }
    ownXvfb = child;
    std::atexit(stopOwnXvfb);
    // Xvfb writes its display number once it accepts connections.
    QByteArray number;
    char c;
    // The parent closed its own write end above, so if Xvfb dies without writing, the read meets
    // end of file and the loop ends instead of blocking.
    while (::read(pipe[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(pipe[0]);
    if (number.isEmpty()) {
        *error = QStringLiteral("Xvfb did not start");
        return false;
    }
    // A number of 7 becomes ":7". Setting it in this process serves both the xcb_connect() calls
    // here and the child processes, which inherit the environment.
    qputenv("DISPLAY", ':' + number);
    return true;
}

// --- DesktopSession ---------------------------------------------------------------------

DesktopSession::DesktopSession()
{
    // A constructor cannot return failure, so a step that fails leaves its reason in m_error and
    // returns, and the later steps are not started.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    const QDir home(m_dir.path());
    for (const char *folder : { ".config", ".local/share", ".cache", "run", "Documents" })
        home.mkpath(QString::fromLatin1(folder));
    // The XDG rules want the runtime folder open to its owner alone.
    QFile::setPermissions(home.filePath(u"run"_qs),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The copy is taken now, so a DISPLAY set after this point would not reach the client.
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(u"HOME"_qs, home.path());
    m_environment.insert(u"XDG_CONFIG_HOME"_qs, home.filePath(u".config"_qs));
    m_environment.insert(u"XDG_DATA_HOME"_qs, home.filePath(u".local/share"_qs));
    m_environment.insert(u"XDG_CACHE_HOME"_qs, home.filePath(u".cache"_qs));
    m_environment.insert(u"XDG_RUNTIME_DIR"_qs, home.filePath(u"run"_qs));
    m_environment.insert(u"VELLORA_DOCUMENTS_DIR"_qs, documentsDirectory());
    // The window search, the pings and xdotool all speak X11, so the client must not choose
    // another platform.
    m_environment.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
    // waitForLog() and gridShown() read the client's log, so its debug lines are turned on.
    m_environment.insert(u"QT_LOGGING_RULES"_qs, u"vellora.*.debug=true"_qs);
    m_environment.insert(u"QT_MESSAGE_PATTERN"_qs, u"%{time process} %{category}: %{message}"_qs);
    // Keeps the client from registering with the session manager of the desktop the tests run on.
    m_environment.remove(u"SESSION_MANAGER"_qs);

    // A session bus of our own, so that the keyring below is the one the client finds.
    m_bus.setProcessEnvironment(m_environment);
    // --nofork keeps the daemon as our direct child, so the destructor can stop it, and its
    // address is printed on standard output.
    m_bus.start(u"dbus-daemon"_qs,
        { u"--session"_qs, u"--nofork"_qs, u"--nopidfile"_qs, u"--print-address=1"_qs });
    QByteArray address;
    QDeadlineTimer deadline(10000);
    // The address can arrive in pieces, so it is complete only at the newline. The loop also ends
    // after 10 seconds or when the daemon exits.
    while (!address.contains('\n') && !deadline.hasExpired()
        && m_bus.state() != QProcess::NotRunning) {
        m_bus.waitForReadyRead(100);
        address += m_bus.readAllStandardOutput();
    }
    if (!address.contains('\n')) {
        m_error = u"dbus-daemon did not start: "_qs + m_bus.errorString();
        return;
    }
    // The address goes in before the keyring starts, so the keyring and later the client join this
    // bus.
    m_environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_qs, QString::fromUtf8(address.trimmed()));

    // The keyring starts unlocked with a password of its own, as a desktop login leaves it.
    m_keyring.setProcessEnvironment(m_environment);
    m_keyring.start(u"gnome-keyring-daemon"_qs,
        { u"--unlock"_qs, u"--components=secrets"_qs, u"--foreground"_qs });
    if (!m_keyring.waitForStarted()) {
        m_error = u"gnome-keyring-daemon did not start (scripts/setup.sh installs it): "_qs
            + m_keyring.errorString();
        return;
    }
    m_keyring.write("vellora-test");
    m_keyring.waitForBytesWritten(5000); // nothing else runs this process's event loop here
    // The daemon reads the password from its standard input up to the end of file, so the channel
    // has to be closed for it to go on.
    m_keyring.closeWriteChannel();
    const QStringList listNames { u"--session"_qs, u"--print-reply"_qs,
        u"--dest=org.freedesktop.DBus"_qs, u"/org/freedesktop/DBus"_qs,
        u"org.freedesktop.DBus.ListNames"_qs };
    deadline.setRemainingTime(10000);
    // A started process is not yet a ready service, so the bus is asked until the secrets name is
    // listed. A failed dbus-send returns "" and counts as not yet.
    while (!runToEnd(u"dbus-send"_qs, listNames, nullptr, m_environment)
                .contains(u"org.freedesktop.secrets"_qs)) {
        if (deadline.hasExpired() || m_keyring.state() == QProcess::NotRunning) {
            m_error = u"the keyring did not come up: "_qs
                + QString::fromUtf8(m_keyring.readAllStandardError());
            return;
        }
        QThread::msleep(50);
    }
}

DesktopSession::~DesktopSession()
{
    // The keyring goes first, while the bus it is connected to still runs.
    for (QProcess *process : { &m_keyring, &m_bus }) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            // After 5 seconds without an end the process is killed, and the second wait collects
            // it. If it has already ended, that wait returns at once.
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
    }
}

QString DesktopSession::documentsDirectory() const
{
    return QDir(m_dir.path()).filePath(u"Documents"_qs);
}

QString DesktopSession::boxPath() const
{
    return QDir(documentsDirectory()).filePath(u"projects.box"_qs);
}

QJsonObject DesktopSession::storedEntries(QString *error) const
{
    // The box is read by a separate tool from the file on disk, so this shows what was stored, not
    // what the client holds in memory. When the tool fails the output is "", which parses to an
    // empty object.
    const QString output = runToEnd(boxTool(), { u"dump"_qs, boxPath() }, error);
    return QJsonDocument::fromJson(output.toUtf8()).object();
}

namespace {
QStringList projectNames(const QJsonObject &entries, bool favouritesOnly)
{
    QStringList names;
    const QJsonArray projects
        = entries.value(u"projects"_qs).toObject().value(u"projects"_qs).toArray();
    // Hearts made since the last whole list lie beside it, by id (or by name for a
    // project without one); the client reads the list with them applied.
    const QJsonObject marks = entries.value(u"favoriteMarks"_qs).toObject();
    const QJsonObject byId = marks.value(u"byId"_qs).toObject();
    const QJsonObject byName = marks.value(u"byName"_qs).toObject();
    for (const QJsonValue &project : projects) {
        const QString id = project[u"uniqueId"_qs].toString();
        const QString name = project[u"projectName"_qs].toString();
        bool favourite = project[u"isFavorite"_qs].toBool();
        // A mark overrides the list's own flag in both directions: isFavorite true with a byId
        // mark of false is no favourite. Names are consulted just for projects without an id, so
        // one that has an id is not affected by a mark on its name.
        if (!id.isEmpty() && byId.contains(id))
            favourite = byId.value(id).toBool();
        else if (id.isEmpty() && byName.contains(name))
            favourite = byName.value(name).toBool();
        if (!favouritesOnly || favourite)
            names.append(name);
    }
    // Sorted, so comparisons do not depend on the order in the box.
    names.sort();
    return names;
}
} // namespace

QStringList DesktopSession::storedFavourites() const
{
    return projectNames(storedEntries(), true);
}

QStringList DesktopSession::storedProjectNames() const
{
    return projectNames(storedEntries(), false);
}

// --- UiWatchdog -------------------------------------------------------------------------

UiWatchdog::~UiWatchdog()
{
    // Destroying a std::thread that is still joinable ends the whole program, so it is joined
    // here.
    stop();
}

bool UiWatchdog::start(quint32 window, QString *error)
{
    // An earlier thread must be gone before its results are cleared and m_stop is set back to
    // false, or it would carry on beside the new one.
    stop();
    {
        QMutexLocker lock(&m_mutex);
        m_answers.clear();
    }
    m_answered = 0;
    m_stop = false;
    if (window == 0) {
        *error = QStringLiteral("no window to watch");
        return false;
    }
    m_thread = std::thread([this, window] { run(window); });
    return true;
}

void UiWatchdog::stop()
{
    // Returns once the thread has ended. Calling it again, or without a start, does nothing more.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

// Runs on the watchdog's thread with an X connection of its own. Each outer turn sends a ping and
// waits for its answer however long that takes, so one freeze gives one entry with its full
// length.
void UiWatchdog::run(quint32 window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t protocols = internAtom(connection, "WM_PROTOCOLS");
    const xcb_atom_t ping = internAtom(connection, "_NET_WM_PING");
    // The answer is sent to the root window for whoever listens there.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    QElapsedTimer clock;
    clock.start();
    uint32_t serial = 0;
    while (!m_stop) {
        ++serial;
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = protocols;
        message.data.data32[0] = ping;
        message.data.data32[1] = serial; // stands for the timestamp; comes back unchanged
        message.data.data32[2] = window;
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
            reinterpret_cast<const char *>(&message));
        xcb_flush(connection);
        const qint64 sent = clock.elapsed();
        // The first serial of this turn, which tells its answers from late ones to earlier turns.
        const uint32_t first = serial;
        bool answered = false;
        while (!answered && !m_stop) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                // The top bit marks an event sent by another client and is masked off before
                // comparing the type.
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto *reply = reinterpret_cast<xcb_client_message_event_t *>(event);
                    // With first at 5 and two repeats, serial is 7: an answer carrying 5, 6 or 7
                    // ends the wait, and a late 4 does not.
                    answered = reply->data.data32[0] == ping && reply->data.data32[1] >= first
                        && reply->data.data32[1] <= serial;
                }
                // xcb hands each event over as allocated memory that the receiver must free.
                std::free(event);
            }
            // A ping lost on the way counts as the wait it caused; ask again each second.
            if (!answered && clock.elapsed() - sent > 1000 * (serial - first + 1)) {
                // Raising serial also raises the limit above, so repeats follow after about 1000,
                // 2000 and 3000 ms. The start time stays put, so the wait is measured from the
                // first ping.
                message.data.data32[1] = ++serial;
                xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                    reinterpret_cast<const char *>(&message));
                xcb_flush(connection);
            }
            // Without a connection no answer can come, so both loops are made to end.
            if (xcb_connection_has_error(connection))
                m_stop = true;
            if (!answered)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        {
            // The wait is recorded even when stop() or a lost connection cut it short, so a window
            // still frozen at the end shows up in the list. The lock is needed because tests may
            // read the list meanwhile.
            QMutexLocker lock(&m_mutex);
            m_answers.append({ sent, clock.elapsed() - sent });
        }
        // Counts real answers only, so it can be lower than the number of entries.
        if (answered)
            ++m_answered;
        // A stall that begins and ends within this pause goes unseen.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    xcb_disconnect(connection);
}

qint64 UiWatchdog::longestMs() const
{
    // The lock allows reading while the watchdog still runs. With no entries the result is 0.
    QMutexLocker lock(&m_mutex);
    qint64 longest = 0;
    for (const Stall &answer : m_answers)
        longest = std::max(longest, answer.lengthMs);
    return longest;
}

QList<UiWatchdog::Stall> UiWatchdog::stallsOver(qint64 ms) const
{
    QMutexLocker lock(&m_mutex);
    QList<Stall> stalls;
    for (const Stall &answer : m_answers) {
        // The limit itself is allowed: with 200, an answer after 200 ms passes and one after 201
        // ms is a stall.
        if (answer.lengthMs > ms)
            stalls.append(answer);
    }
    return stalls;
}

QString UiWatchdog::report(qint64 limitMs) const
{
    // stallsOver() has released the lock by the time longestMs() takes it. Holding it across both
    // calls would deadlock.
    const QList<Stall> stalls = stallsOver(limitMs);
    if (stalls.isEmpty()) {
        return QStringLiteral("longest answer %1 ms over %2 answers")
            .arg(longestMs())
            .arg(answered());
    }
    QStringList parts;
    // Gives parts such as "1200 ms at 3400 ms", where the second number counts from the start of
    // the watchdog's thread.
    for (const Stall &stall : stalls)
        parts.append(QStringLiteral("%1 ms at %2 ms").arg(stall.lengthMs).arg(stall.startedMs));
    return QStringLiteral("the window did not answer for ") + parts.join(u", "_qs);
}

// --- ClientWindow -----------------------------------------------------------------------

ClientWindow::ClientWindow(const DesktopSession &session, QString serverUrl, QString caBundle)
    : m_session(session)
    , m_serverUrl(std::move(serverUrl))
    , m_caBundle(std::move(caBundle))
{
    // Both output streams go into one, so log() sees them together.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ClientWindow::~ClientWindow()
{
    // Stopped first, so that the end of the client is not recorded as a stall.
    m_watchdog.stop();
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ClientWindow::executable()
{
    return QStringLiteral(VELLORA_BINARY_DIR "/src/app/vellora");
}

void ClientWindow::setEnvironment(const QString &name, const QString &value)
{
    // An empty value drops the override, and the session's own value, if there is one, applies
    // again at the next start.
    if (value.isEmpty())
        m_extraEnvironment.remove(name);
    else
        m_extraEnvironment.insert(name, value);
}

// Starts the client and returns true once its window is up, placed and, if asked for, watched. On
// failure the reason is in m_error, and a client that did start is left running until kill() or
// the destructor.
bool ClientWindow::start(bool watch)
{
    // Log offsets taken from an earlier run do not hold after this.
    m_log.clear();
    m_window = 0;
    QProcessEnvironment environment = m_session.environment();
    environment.insert(u"VELLORA_SERVER_URL"_qs, m_serverUrl);
    environment.insert(u"VELLORA_CA_BUNDLE"_qs, m_caBundle);
    // Inserted last, so a test's own values win over the session's and over the two set above.
    environment.insert(m_extraEnvironment);
    m_process.setProcessEnvironment(environment);
    m_process.start(executable(), {});
    if (!m_process.waitForStarted()) {
        m_error = m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(30000);
    // The window appears some time after the process starts, so it is polled for. A client that
    // exits ends the wait before the 30 seconds are up.
    while ((m_window = findMainWindow(m_process.processId())) == 0) {
        if (deadline.hasExpired() || !isRunning()) {
            m_error = u"the client showed no window: "_qs + log();
            return false;
        }
        QThread::msleep(50);
    }
    const QString id = QString::number(m_window);
    // click(), scroll() and grab() use window points as screen points, which holds only with the
    // window at 0, 0 and at this size.
    xdotool({ u"windowmove"_qs, u"--sync"_qs, id, u"0"_qs, u"0"_qs });
    xdotool({ u"windowsize"_qs, u"--sync"_qs, id, QString::number(clientWindowSize.width()),
        QString::number(clientWindowSize.height()) });
    // Without a window manager the keyboard goes where the pointer is.
    xdotool({ u"windowfocus"_qs, u"--sync"_qs, id });
    // Watching starts after the window is placed, so the launch itself is not measured.
    if (watch && !m_watchdog.start(m_window, &m_error))
        return false;
    return true;
}

// Ends the client as a user would, leaving it time to save, where kill() gives it none. A client
// that has already ended gives true, even after a crash, so crashed() has to be asked separately.
bool ClientWindow::close()
{
    m_watchdog.stop();
    if (!isRunning())
        return true;
    sendDeleteWindow(m_window);
    if (!m_process.waitForFinished(15000)) {
        m_error = u"the client did not end after its window closed"_qs;
        return false;
    }
    return true;
}

void ClientWindow::kill()
{
    m_watchdog.stop();
    m_process.kill();
    m_process.waitForFinished(5000);
}

bool ClientWindow::crashed() const
{
    // A client ended by kill() counts as crashed too, because it died from a signal.
    return m_process.state() == QProcess::NotRunning
        && m_process.exitStatus() == QProcess::CrashExit;
}

QString ClientWindow::log()
{
    // readAll() takes the output out of the process, so it is gathered in m_log, which the other
    // log readers search through this method.
    m_log += QString::fromUtf8(m_process.readAll());
    return m_log;
}

bool ClientWindow::waitForLog(const QString &text, int timeoutMs, qsizetype from)
{
    QDeadlineTimer deadline(timeoutMs);
    while (log().indexOf(text, from) < 0) {
        // Looks once more before giving up, since the last output may have arrived after the check
        // above.
        if (deadline.hasExpired() || !isRunning())
            return log().indexOf(text, from) >= 0;
        // Waiting here also lets QProcess take in output without a running event loop.
        m_process.waitForReadyRead(50);
    }
    return true;
}

QStringList ClientWindow::gridShown(qsizetype from, bool favouritesOnly)
{
    static const QRegularExpression line(u"Grid shows \\d+ projects: ([^\\n]*)"_qs);
    QRegularExpressionMatch last;
    // The client logs the grid anew when it changes, so the last match is the one that counts.
    for (auto match = line.globalMatch(log(), from); match.hasNext();)
        last = match.next();
    // Tells "nothing logged since that offset" apart from an empty grid, which gives an empty
    // list.
    if (!last.hasMatch())
        return { u"(no grid logged)"_qs };
    QStringList names;
    for (QString name : last.captured(1).split(u", "_qs, Qt::SkipEmptyParts)) {
        const bool favourite = name.startsWith(u'\u2665');
        if (favourite)
            name.remove(0, 1);
        if (favourite || !favouritesOnly)
            names.append(name);
    }
    // Sorted like storedFavourites(), so the two can be compared. The full list keeps the order of
    // the grid.
    if (favouritesOnly)
        names.sort();
    return names;
}

void ClientWindow::signIn(const QString &email, const QString &accessCode)
{
    // Relies on the email field having the focus and on Tab leading from it to the access code.
    type(email);
    key(u"Tab"_qs);
    type(accessCode);
    key(u"Return"_qs);
}

bool ClientWindow::xdotool(const QStringList &arguments)
{
    QString error;
    runToEnd(u"xdotool"_qs, arguments, &error);
    // runToEnd() fills the error on each kind of failure, while "" is also the normal output here,
    // so the error is what gets tested.
    if (!error.isEmpty()) {
        qWarning().noquote() << error;
        return false;
    }
    return true;
}

void ClientWindow::type(const QString &text)
{
    // The "--" ends the options, so a text that begins with a dash is typed and not read as one.
    xdotool({ u"type"_qs, u"--delay"_qs, u"15"_qs, u"--"_qs, text });
}

void ClientWindow::key(const QString &keys)
{
    xdotool({ u"key"_qs, u"--delay"_qs, u"30"_qs, keys });
}

void ClientWindow::click(QPoint at)
{
    // The window sits at the top left of the screen, so its points are the screen's. No
    // --sync: xdotool then waits for a move that never comes when the pointer is there.
    xdotool({ u"mousemove"_qs, QString::number(at.x()), QString::number(at.y()), u"click"_qs,
        u"1"_qs });
}

void ClientWindow::scroll(QPoint at, int clicks)
{
    // X11 reports the wheel as buttons, 4 for up and 5 for down: clicks of -3 presses button 4
    // three times.
    xdotool({ u"mousemove"_qs, QString::number(at.x()), QString::number(at.y()), u"click"_qs,
        u"--repeat"_qs, QString::number(std::abs(clicks)), u"--delay"_qs, u"40"_qs,
        clicks < 0 ? u"4"_qs : u"5"_qs });
}

QImage ClientWindow::grab() const
{
    // From the root window: pop-ups are windows of their own over the client's.
    QScreen *screen = QGuiApplication::primaryScreen();
    // A null image means there is no screen.
    return screen
        ? screen->grabWindow(0, 0, 0, clientWindowSize.width(), clientWindowSize.height()).toImage()
        : QImage();
}

QImage ClientWindow::settled(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    QImage before = grab();
    while (!deadline.hasExpired()) {
        // qWait() keeps this process's event loop running between grabs.
        QTest::qWait(150);
        QImage now = grab();
        // Two equal grabs 150 ms apart count as settled. If the picture keeps changing until the
        // time is up, the latest grab is returned.
        if (now == before)
            return now;
        before = std::move(now);
    }
    return before;
}

// --- ScreenshotAlbum --------------------------------------------------------------------

ScreenshotAlbum::ScreenshotAlbum(const QString &name)
    : m_folder(QStringLiteral(VELLORA_BINARY_DIR "/tests/acceptance/screens/") + name)
{
    QDir folder(m_folder);
    // Pictures from an earlier run are removed, so the folder holds those of this run alone.
    folder.removeRecursively();
    folder.mkpath(u"."_qs);
}

QString ScreenshotAlbum::save(const QImage &image, const QString &step)
{
    // The counter is padded to two digits so that files sort in the order they were taken: 3 and
    // "grid" give "03-grid.png".
    const QString path = QDir(m_folder).filePath(
        QStringLiteral("%1-%2.png").arg(m_next++, 2, 10, QLatin1Char('0')).arg(step));
    image.save(path);
    return path;
}

} // namespace vellora::test
