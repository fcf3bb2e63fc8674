/*
 * Stacks the given fact rows in one column inside a scroll area that scrolls only vertically, with
 * the rows as wide as the viewport.
 */
#include "feature/portfolio/presentation/details/project_tab.h"

#include "feature/portfolio/presentation/details/rich_text_widget.h"

#include <QVBoxLayout>

namespace vellora {

ProjectTab::ProjectTab(const QList<RichTextWidget *> &rows, QWidget *parent)
    : QScrollArea(parent)
    , m_rows(rows)
{
    setObjectName(QStringLiteral("projectTab"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 12, 8, 12);
    layout->setSpacing(10);
    for (RichTextWidget *row : rows)
        layout->addWidget(row);
    // The stretch takes any spare height, so a few rows stay at the top instead of spreading out.
    layout->addStretch(1);
    setWidget(list);
}

} // namespace vellora
