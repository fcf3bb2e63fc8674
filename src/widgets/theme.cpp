/*
 * Supplies the application's look: fixed colours, one font family and a Fusion-based style that
 * paints its own check boxes. apply() ties these together once a QApplication exists: it loads the
 * bundled fonts, installs the style, then sets a palette built from the colour functions and a
 * default font. The family found by loadFonts() is kept in one process-wide string that
 * fontFamily() and font() read on each call, so fonts made before loading use the system family.
 */
#include "widgets/theme.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>
#include <cmath>

namespace vellora::Theme {

QColor dark()
{
    return QColor(0x1B, 0x1D, 0x2A);
}
QColor surface()
{
    return QColor(0xFF, 0xFF, 0xFF);
}
QColor grey()
{
    return QColor(0x8A, 0x8F, 0x9C);
}
QColor darkGrey()
{
    return QColor(0x3A, 0x3D, 0x48);
}
QColor red()
{
    return QColor(0xD3, 0x2F, 0x2F);
}
QColor accent()
{
    return QColor(0x4C, 0x7D, 0xF0);
}

// Against white this gives about 5.9:1 by contrastRatio(), where grey() reaches only about 3.2:1.
QColor mutedOnLight()
{
    return QColor(0x5F, 0x64, 0x72);
}
QColor mutedOnDark()
{
    return QColor(0xAB, 0xB0, 0xBC);
}
QColor redOnDark()
{
    return QColor(0xFF, 0x8A, 0x80);
}
QColor panel()
{
    return QColor(0x2A, 0x2D, 0x3E);
}
// White text on this fill has a contrast of about 6.5:1.
QColor selection()
{
    return QColor(0x35, 0x58, 0xB8);
}
QColor destructive()
{
    return QColor(0xB3, 0x26, 0x1E);
}
QColor disabledFill()
{
    return QColor(0xE4, 0xE6, 0xEB);
}
QColor disabledText()
{
    return QColor(0x5A, 0x5F, 0x6B);
}

double contrastRatio(const QColor &a, const QColor &b)
{
    // Relative luminance: each sRGB channel is first made linear, then weighted by how bright the
    // eye finds it, green most.
    const auto luminance = [](const QColor &colour) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF())
            + 0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Putting the lighter colour on top makes the argument order irrelevant. The 0.05 terms also
    // prevent division by zero: white on black is 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {
// Empty means that no bundled font has been loaded, which is what both the guard in loadFonts()
// and the fallback in fontFamily() test.
QString &loadedFamily()
{
    static QString family;
    return family;
}
} // namespace

void loadFonts()
{
    if (!loadedFamily().isEmpty())
        return;
    const QDir fonts(QStringLiteral(":/vellora/fonts"));
    for (const QString &file : fonts.entryList({ QStringLiteral("*.ttf") }, QDir::Files)) {
        const int id = QFontDatabase::addApplicationFont(fonts.filePath(file));
        // A file that cannot be loaded has id -1 and yields no families, so it leaves the name
        // unchanged. With several usable files, the last one's first family wins.
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            loadedFamily() = families.first();
    }
}

QString fontFamily()
{
    return loadedFamily().isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()
                                    : loadedFamily();
}

QFont font(double pixelSize, int weight)
{
    QFont f(fontFamily());
    // QFont rejects pixel sizes of zero or less, so a scaled-down size such as 0.3, which rounds
    // to 0, becomes 1.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

namespace {
// Fusion with our check boxes: a white box with a black mark in every state. Done in a
// style rather than an application style sheet, because a style sheet's polish replaces
// the fonts that screens set on their widgets.
class VelloraStyle final : public QProxyStyle
{
public:
    VelloraStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget) const override
    {
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the 1-pixel outline on whole pixels, keeping it sharp and
        // inside the rectangle: 16 wide becomes 15.
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->setPen(QPen(option->state & State_HasFocus ? accent() : grey(), 1));
        painter->setBrush(Qt::white);
        painter->drawRoundedRect(box, 3, 3);
        if (option->state & State_On) {
            // The stroke grows with the box, 15 / 8 = 1.875 at the standard size, and stops
            // thinning at 1.5.
            QPen tick(Qt::black, qMax(1.5, box.width() / 8));
            tick.setCapStyle(Qt::RoundCap);
            tick.setJoinStyle(Qt::RoundJoin);
            painter->setPen(tick);
            const QPointF points[]
                = { box.topLeft() + QPointF(box.width() * 0.22, box.height() * 0.52),
                      box.topLeft() + QPointF(box.width() * 0.42, box.height() * 0.72),
                      box.topLeft() + QPointF(box.width() * 0.78, box.height() * 0.30) };
            painter->drawPolyline(points, 3);
        }
        painter->restore();
    }

    int pixelMetric(
        PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight)
            return 16;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};
} // namespace

void apply()
{
    // Must precede font(14) below, which would otherwise pick the system family.
    loadFonts();
    qApp->setStyle(new VelloraStyle);
    QPalette palette;
    palette.setColor(QPalette::Window, dark());
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, surface());
    palette.setColor(QPalette::AlternateBase, QColor(0xF3, 0xF4, 0xF7));
    palette.setColor(QPalette::Text, darkGrey());
    palette.setColor(QPalette::PlaceholderText, grey());
    palette.setColor(QPalette::Button, dark());
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Highlight, accent());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, surface());
    palette.setColor(QPalette::ToolTipText, darkGrey());
    qApp->setPalette(palette);
    qApp->setFont(font(14));
}

} // namespace vellora::Theme
