#pragma once

#include <QColor>
#include <QWidget>

namespace vellora {

// The outlined "i" in a circle, drawn at any size.
class InfoIcon final : public QWidget
{
    Q_OBJECT

public:
    InfoIcon(QColor color, double size, QWidget *parent = nullptr);

    void setIconSize(double size);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    double m_size;
};

} // namespace vellora
