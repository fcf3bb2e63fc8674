#pragma once

#include <QAbstractButton>
#include <QColor>
#include <functional>

namespace vellora {

// A filled push button: rounded 10 r, the label 16 sp medium with 15 sp above and below.
// width is in logical pixels; 0 or less lets the layout choose.
class CustomButton final : public QAbstractButton
{
    Q_OBJECT

public:
    CustomButton(const QString &text, const QColor &backgroundColor, const QColor &textColor,
        double width, std::function<void()> onTap, QWidget *parent = nullptr);

    void setBackgroundColor(const QColor &color);
    void setTextColor(const QColor &color);
    void setFixedButtonWidth(double width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyScale();

    QColor m_background;
    QColor m_textColor;
    double m_width;
    std::function<void()> m_onTap;
};

} // namespace vellora
