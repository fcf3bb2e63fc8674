#pragma once

#include <QList>
#include <QScrollArea>

namespace vellora {

class RichTextWidget;

// A vertically scrolling list of fact rows, top to bottom in the order given. The tab
// takes ownership of the rows.
class ProjectTab final : public QScrollArea
{
    Q_OBJECT

public:
    explicit ProjectTab(const QList<RichTextWidget *> &rows, QWidget *parent = nullptr);

    const QList<RichTextWidget *> &rows() const { return m_rows; }

private:
    QList<RichTextWidget *> m_rows;
};

} // namespace vellora
