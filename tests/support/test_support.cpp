/*
 * Sets up test processes and captures Qt's log messages. While a LogCapture lives, its handler
 * appends each message to one list shared by the whole process and does not pass it on to the
 * previous handler.
 */
#include "support/test_support.h"

#include <QCoreApplication>
#include <QMutex>
#include <QStandardPaths>

namespace vellora::test {

namespace {
// Messages can come from several threads. The mutex is not recursive, so logging while holding it
// would deadlock in captureHandler().
QMutex captureMutex;
QStringList captured;

void captureHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&captureMutex);
    captured << message;
}
} // namespace

void isolateProcess()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VelloraTests"));
    QCoreApplication::setApplicationName(QStringLiteral("vellora-tests"));
}

bool permissionBitsDecidePrivacy()
{
#ifdef Q_OS_WIN
    qInfo("Not checked on Windows: files are private through the profile folder's access "
          "list, not permission bits.");
    return false;
#else
    return true;
#endif
}

LogCapture::LogCapture()
    : m_previous(qInstallMessageHandler(captureHandler))
{
    // The list outlives each capture, so what an earlier one collected is dropped here.
    clear();
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&captureMutex);
    return captured;
}

bool LogCapture::contains(const QString &text) const
{
    const QStringList all = lines();
    for (const QString &line : all) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&captureMutex);
    captured.clear();
}

} // namespace vellora::test
