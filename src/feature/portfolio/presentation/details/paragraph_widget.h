#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>

class QTextLayout;

namespace vellora {

// One run of text in one style. A link run shows a pointing hand and reports taps.
struct TextSpan
{
    QString text;
    QFont font;
    QColor color;
    bool link = false;
};

// A paragraph of styled runs that wraps to the widget's width, optionally limited to a
// number of lines. Lines beyond the limit are cut off, or the last shown line ends with
// an ellipsis when eliding is on.
class ParagraphWidget final : public QWidget
{
    Q_OBJECT

public:
    explicit ParagraphWidget(QWidget *parent = nullptr);

    void setSpans(QList<TextSpan> spans);
    const QList<TextSpan> &spans() const { return m_spans; }
    QString plainText() const;
    // 0 for no limit.
    void setMaxLines(int maxLines);
    int maxLines() const { return m_maxLines; }
    void setElide(bool elide);

    // The lines as drawn at the given width, after the limit and the ellipsis.
    QStringList visibleLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void linkActivated();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Laid
    {
        QStringList lines;
        QList<qreal> tops;
        qreal height = 0;
        bool cut = false;
    };
    void prepare(QTextLayout &layout) const;
    // Lays the text out at width; fills layout's lines up to the limit.
    int layoutLines(QTextLayout &layout, int width, bool *cut) const;
    bool linkAt(QPoint position) const;

    QList<TextSpan> m_spans;
    int m_maxLines = 0;
    bool m_elide = false;
    bool m_pressedOnLink = false;
};

} // namespace vellora
