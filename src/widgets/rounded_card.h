#pragma once

#include <QLabel>
#include <QWidget>

namespace vellora {

// The white card with corners rounded 20 r that the full-screen cards (sign-in, loading)
// are drawn on.
class RoundedCard final : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A label that shows its text as it is (never as markup), in the given colour.
QLabel *plainTextLabel(const QString &text, const QColor &color, QWidget *parent);

} // namespace vellora
