#include "feature/links/links_style.h"

#include "widgets/theme.h"

#include <QPalette>
#include <QWidget>

namespace vellora {

void applyLinksPageStyle(QWidget *page)
{
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Theme::dark());
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, Theme::panel());
    palette.setColor(QPalette::AlternateBase, Theme::panel().lighter(112));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, Theme::panel());
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Highlight, Theme::selection());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, Theme::surface());
    palette.setColor(QPalette::ToolTipText, Theme::darkGrey());
    page->setPalette(palette);

    // No font in the sheet: the page sets its own, and a sheet's font would replace them.
    const QString sheet = QStringLiteral(R"(
QLabel { color: white; background: transparent; }
QLabel[tone="muted"] { color: %10; }
QLabel[tone="warning"] { color: %12; }
QPushButton {
    color: white; background: %2; border: 1px solid %5; border-radius: 8px;
    padding: 7px 16px;
}
QPushButton:hover { border-color: white; }
QPushButton:focus { border: 2px solid %3; }
QPushButton:pressed { background: %1; }
QPushButton:disabled { color: %4; background: transparent; border: 1px dashed %6; }
QPushButton[role="destructive"] { background: %7; border: 1px solid %7; }
QPushButton[role="destructive"]:hover { border-color: white; }
QPushButton[role="destructive"]:focus { border: 2px solid white; }
QPushButton[role="destructive"]:disabled {
    color: %4; background: transparent; border: 1px dashed %6;
}
QComboBox {
    color: white; background: %2; border: 1px solid %5; border-radius: 8px;
    padding: 5px 10px;
}
QComboBox:focus { border: 2px solid %3; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox::down-arrow { image: url(:/vellora/assets/icons/chevron-down.png); width: 12px; height: 8px; }
QComboBox::down-arrow:disabled { image: none; }
QComboBox:disabled { color: %4; background: transparent; border: 1px dashed %6; }
QComboBox QAbstractItemView {
    color: white; background: %2; selection-background-color: %8;
    selection-color: white; border: 1px solid %5; outline: 0;
}
QTreeWidget#linksList {
    color: white; background: %2; alternate-background-color: %9; border: none;
    border-radius: 8px; outline: 0;
}
QTreeWidget#linksList::item { padding: 6px 4px; }
QTreeWidget#linksList::item:selected { background: %8; color: white; }
QHeaderView::section {
    color: %10; background: %1; border: none; border-bottom: 1px solid %5;
    padding: 8px 6px;
}
QWidget#revokeConfirm { background: %11; border: 1px solid %7; border-radius: 8px; }
)")
                              .arg(Theme::dark().name(), Theme::panel().name(),
                                  Theme::accent().name(), QColor(0x9D, 0xA2, 0xAE).name(),
                                  QColor(0x6B, 0x70, 0x80).name(), QColor(0x55, 0x5A, 0x6A).name(),
                                  Theme::destructive().name(), Theme::selection().name(),
                                  Theme::panel().lighter(112).name(), Theme::mutedOnDark().name(),
                                  QColor(0x3A, 0x22, 0x2A).name(), Theme::redOnDark().name());
    page->setStyleSheet(sheet);
}

} // namespace vellora
