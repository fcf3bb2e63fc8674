#include "widgets/theme.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>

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

namespace {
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
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

void apply()
{
    loadFonts();
    qApp->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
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
    // Check boxes: a white box with a black mark in every state.
    qApp->setStyleSheet(QStringLiteral(
        "QCheckBox::indicator { width: 16px; height: 16px; background: white;"
        " border: 1px solid #8A8F9C; border-radius: 3px; }"
        "QCheckBox::indicator:checked { image: url(:/vellora/assets/images/check.png); }"));
}

} // namespace vellora::Theme
