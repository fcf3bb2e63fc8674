#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace vellora::test {

// Puts QStandardPaths into test mode and gives the process test application names, so
// that no test touches the real user's settings or documents.
void isolateProcess();

// True where a file's permission bits decide who may read it. On Windows the access list
// of the user's profile folder does (its user, the administrators and SYSTEM only), and
// Qt reports every file as readable by all; there this says so in the test's output.
bool permissionBitsDecidePrivacy();

// Collects every message written through Qt's logging while it is alive.
class LogCapture final
{
public:
    LogCapture();
    ~LogCapture();
    Q_DISABLE_COPY_MOVE(LogCapture)

    QStringList lines() const;
    bool contains(const QString &text) const;
    void clear();

private:
    QtMessageHandler m_previous;
};

} // namespace vellora::test
