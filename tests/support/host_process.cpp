/*
 * Runs a program of the host machine in one of two ways, and m_files decides which: while it is
 * null the calls go to QProcess, and once start() has made the folder under Wine they work on the
 * files in it. There a generated script writes pid after launching the program and status after
 * its end, so "running" means that pid exists and status does not. A failed start is kept in
 * m_error, which isRunning() and waitForStarted() check before they look at those files.
 */
#include "support/host_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace vellora::test {

namespace {

#ifdef Q_OS_WIN
// Only a path at the very start counts: C:/a matches, while file=C:/a does not and reaches the
// program unchanged.
bool isWindowsPath(const QString &text)
{
    static const QRegularExpression drive(u"^[A-Za-z]:[/\\\\]"_qs);
    return drive.match(text).hasMatch();
}

QByteArray shellQuoted(const QString &text)
{
    // Single quotes keep everything literal except the quote itself, so each one closes the
    // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    QByteArray quoted = text.toUtf8();
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

// Starts a Linux program from Wine and lets go of it: Wine gives no handle to wait on.
bool launchHostProgram(const QString &commandLine)
{
    // CreateProcessW may write into the command line, so it needs a buffer of its own.
    std::wstring line = commandLine.toStdWString();
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    if (!CreateProcessW(
            nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    if (info.hThread)
        CloseHandle(info.hThread);
    if (info.hProcess)
        CloseHandle(info.hProcess);
    return true;
}
#endif

void pause()
{
    QThread::msleep(10);
}

} // namespace

bool runningUnderWine()
{
#ifdef Q_OS_WIN
    // Wine's ntdll.dll exports this function and the one of Windows does not.
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    return wine;
#else
    return false;
#endif
}

QString HostProcess::hostPath(const QString &path)
{
#ifdef Q_OS_WIN
    if (!runningUnderWine())
        return path;
    using ToUnix = char *(CDECL *)(LPCWSTR);
    static const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return path;
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    char *unix = toUnix(native.c_str());
    if (!unix)
        return path;
    const QString converted = QString::fromUtf8(unix);
    // Wine allocates the name on the process heap and leaves it to the caller to free, which must
    // wait until QString has copied it.
    HeapFree(GetProcessHeap(), 0, unix);
    return converted;
#else
    return path;
#endif
}

HostProcess::HostProcess() = default;

HostProcess::~HostProcess()
{
    // The wait comes before m_files is destroyed, so the folder is still there while the script
    // writes status.
    if (isRunning()) {
        terminate();
        waitForFinished(10000);
    }
}

void HostProcess::start(const QString &program, const QStringList &arguments)
{
#ifdef Q_OS_WIN
    if (runningUnderWine()) {
        m_files = std::make_unique<QTemporaryDir>();
        m_outRead = m_errRead = 0;
        // The folder has two names: the script needs its Linux path, while this program opens the
        // same files through m_files.
        const QString dir = hostPath(m_files->path());
        QByteArray command = shellQuoted(isWindowsPath(program) ? hostPath(program) : program);
        for (const QString &argument : arguments)
            command += ' ' + shellQuoted(isWindowsPath(argument) ? hostPath(argument) : argument);
        const QByteArray files = shellQuoted(dir);
        QFile script(m_files->filePath(u"run.sh"_qs));
        if (!script.open(QIODevice::WriteOnly)) {
            m_error = script.errorString();
            return;
        }
        // Wine lets go of the programs it starts, so the test's runner (wine-test.sh) ends
        // whatever carries its tag once the test has ended, however it ended.
        const QByteArray tag = shellQuoted(qEnvironmentVariable("VELLORA_HOST_TAG"));
        // The program runs in the background so that its id can be written while it runs, and wait
        // then collects its exit status. Both files are written under a .part name and renamed, so
        // a reader that sees pid or status finds it complete.
        script.write("PATH=/usr/local/bin:/usr/bin:/bin; export PATH\nVELLORA_HOST_PROGRAM=" + tag
            + "; export VELLORA_HOST_PROGRAM\ncd " + files + "\n" + command + " >out "
            + (m_merged ? "2>&1" : "2>err") + " </dev/null &\n"
            + "echo $! >pid.part && mv pid.part pid\nwait $!\n"
            + "echo $? >status.part && mv status.part status\n");
        // Closing flushes the script to disk, which must happen before the shell reads it.
        script.close();
        if (!launchHostProgram(u"Z:\\bin\\sh \""_qs + hostPath(script.fileName()) + u'"'))
            m_error = u"Wine could not start /bin/sh (error "_qs + QString::number(GetLastError())
                + u')';
        return;
    }
#endif
    // On both paths m_merged is read only here in start(), so setMergedChannels() has to be called
    // before it.
    m_process.setProcessChannelMode(
        m_merged ? QProcess::MergedChannels : QProcess::SeparateChannels);
    m_process.start(program, arguments);
}

bool HostProcess::waitForStarted(int timeoutMs)
{
    if (!m_files) {
        const bool started = m_process.waitForStarted(timeoutMs);
        if (!started)
            m_error = m_process.errorString();
        return started;
    }
    // The pid file stays after the program has ended, so a program that finished quickly still
    // counts as started.
    const QDeadlineTimer deadline(timeoutMs);
    while (m_error.isEmpty() && !QFile::exists(m_files->filePath(u"pid"_qs))) {
        if (deadline.hasExpired()) {
            // The error stays set, so isRunning() is false from here on.
            m_error = u"the program did not start"_qs;
            return false;
        }
        pause();
    }
    return m_error.isEmpty();
}

bool HostProcess::waitForReadyRead(int timeoutMs)
{
    if (!m_files)
        return m_process.waitForReadyRead(timeoutMs);
    // A size beyond m_outRead means unread bytes: after 40 bytes read, a size of 41 ends the wait.
    // Call waitForStarted() first, because isRunning() is false until pid exists and the loop
    // would end at once.
    const QDeadlineTimer deadline(timeoutMs);
    const QString out = m_files->filePath(u"out"_qs);
    while (QFileInfo(out).size() <= m_outRead && isRunning() && !deadline.hasExpired())
        pause();
    return QFileInfo(out).size() > m_outRead;
}

bool HostProcess::waitForFinished(int timeoutMs)
{
    if (!m_files)
        return m_process.waitForFinished(timeoutMs);
    // Without this a program that has no pid file yet would look finished. Each of the two waits
    // gets the full timeout, so 10000 can take up to 20000 ms.
    if (!waitForStarted(timeoutMs))
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    while (isRunning()) {
        if (deadline.hasExpired())
            return false;
        pause();
    }
    return true;
}

bool HostProcess::isRunning()
{
    if (!m_files)
        return m_process.state() != QProcess::NotRunning;
    return m_error.isEmpty() && QFile::exists(m_files->filePath(u"pid"_qs))
        && !QFile::exists(m_files->filePath(u"status"_qs));
}

int HostProcess::exitCode()
{
    if (!m_files) {
        return m_process.state() == QProcess::NotRunning
                && m_process.exitStatus() == QProcess::NormalExit
            ? m_process.exitCode()
            : -1;
    }
    // The file appears only at the end, so a failed open covers a program that still runs or never
    // started.
    QFile status(m_files->filePath(u"status"_qs));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const int code = status.readAll().trimmed().toInt(&ok);
    // The shell reports a program ended by a signal as 128 + the signal.
    return ok && code < 128 ? code : -1;
}

// Hands out each byte once by moving offset past what was read: 10 bytes, then 4 more, leave it at
// 14. A missing file, such as err with merged channels, gives nothing and leaves offset alone.
QByteArray HostProcess::readNew(const QString &name, qint64 &offset)
{
    QFile file(m_files->filePath(name));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    const QByteArray bytes = file.readAll();
    offset += bytes.size();
    return bytes;
}

QByteArray HostProcess::readAllStandardOutput()
{
    return m_files ? readNew(u"out"_qs, m_outRead) : m_process.readAllStandardOutput();
}

QByteArray HostProcess::readAllStandardError()
{
    return m_files ? readNew(u"err"_qs, m_errRead) : m_process.readAllStandardError();
}

void HostProcess::terminate()
{
    if (!m_files) {
        m_process.terminate();
        return;
    }
#ifdef Q_OS_WIN
    // Nothing waits for kill here, so follow this with waitForFinished() to know that the program
    // has ended.
    QFile pid(m_files->filePath(u"pid"_qs));
    if (pid.open(QIODevice::ReadOnly)) {
        const QString id = QString::fromLatin1(pid.readAll().trimmed());
        launchHostProgram(u"Z:\\bin\\kill -TERM "_qs + id);
    }
#endif
}

} // namespace vellora::test
