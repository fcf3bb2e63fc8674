#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace vellora::test {

// True when this Windows program runs under Wine rather than on Windows.
bool runningUnderWine();

// A program of the machine the tests run on: openssl, the reference server. On Linux this
// is QProcess. The Windows build's tests run under Wine on that same Linux machine, where
// Wine starts a Linux program but can neither wait for it nor learn its exit status; there
// the program runs inside a small shell script that leaves its output, process id and exit
// status in files, which this class reads. Arguments that are Windows paths (C:/...) are
// handed over as the Linux paths Wine maps them to.
class HostProcess final
{
public:
    HostProcess();
    ~HostProcess();
    Q_DISABLE_COPY_MOVE(HostProcess)

    // Standard error joins standard output.
    void setMergedChannels(bool merged) { m_merged = merged; }
    void start(const QString &program, const QStringList &arguments);
    bool waitForStarted(int timeoutMs = 30000);
    bool waitForReadyRead(int timeoutMs);
    bool waitForFinished(int timeoutMs);
    bool isRunning();
    // Exited by itself with this status; -1 after a crash or while running.
    int exitCode();
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();
    QString errorString() const { return m_error; }
    // Asks the program to end (SIGTERM).
    void terminate();

    // The path a host program sees for a path of this program.
    static QString hostPath(const QString &path);

private:
    QByteArray readNew(const QString &name, qint64 &offset);

    bool m_merged = false;
    QString m_error;
    // Linux: the process itself.
    QProcess m_process;
    // Under Wine: the folder of the script and its files, and how far each file was read.
    std::unique_ptr<QTemporaryDir> m_files;
    qint64 m_outRead = 0;
    qint64 m_errRead = 0;
};

} // namespace vellora::test
