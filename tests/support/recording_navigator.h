#pragma once

#include "core/navigation.h"

#include <QColor>
#include <QList>
#include <QStringList>

namespace vellora::test {

// Stands in for the window's router: records the paths gone to and the notices shown.
class RecordingNavigator final : public Navigator
{
    Q_OBJECT

public:
    RecordingNavigator() { navigatorKey().attach(this); }
    ~RecordingNavigator() override { navigatorKey().attach(nullptr); }

    void go(const QString &path) override { paths << path; }
    void showNotice(const QString &text, const QColor &backgroundColor) override
    {
        notices << text;
        colors << backgroundColor;
    }

    QStringList paths;
    QStringList notices;
    QList<QColor> colors;
};

} // namespace vellora::test
