#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace vellora {

// The text a bubble shows, with its look.
struct TooltipContent
{
    QString text;
    QColor color = Qt::white;
    QFont font;
};

} // namespace vellora
