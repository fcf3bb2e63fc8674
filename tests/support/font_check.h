#pragma once

#include <QFont>
#include <QFontInfo>
#include <QString>
#include <QWidget>

namespace vellora::test {

// The font a widget really draws with once it is shown and polished: a style or style
// sheet may have replaced the one the screen set, so this reads the matched font.
struct EffectiveFont
{
    int pixelSize = 0;
    int weight = 0;

    friend bool operator==(const EffectiveFont &, const EffectiveFont &) = default;
};

inline EffectiveFont effectiveFont(const QWidget *widget)
{
    widget->ensurePolished();
    const QFontInfo info(widget->font());
    return { info.pixelSize(), info.weight() };
}

inline EffectiveFont expectedFont(double pixelSize, int weight)
{
    return { qMax(1, qRound(pixelSize)), weight };
}

inline QString describe(const EffectiveFont &font)
{
    return QStringLiteral("%1 px, weight %2").arg(font.pixelSize).arg(font.weight);
}

} // namespace vellora::test

// Compares a widget's effective font with a design size (already scaled) and weight.
#define VELLORA_COMPARE_FONT(widget, pixelSize, weight)                                            \
    do {                                                                                           \
        const auto actualFont_ = vellora::test::effectiveFont(widget);                             \
        const auto expectedFont_ = vellora::test::expectedFont(pixelSize, weight);                 \
        QVERIFY2(actualFont_ == expectedFont_,                                                     \
            qPrintable(QStringLiteral("%1: %2, expected %3")                                       \
                           .arg((widget)->objectName(), vellora::test::describe(actualFont_),      \
                               vellora::test::describe(expectedFont_))));                          \
    } while (false)
