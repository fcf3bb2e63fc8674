#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace vellora {

// A turning arc, shown while something runs for an unknown time.
class CircularProgressIndicator final : public QWidget
{
    Q_OBJECT

public:
    explicit CircularProgressIndicator(QColor color, QWidget *parent = nullptr);

    QSize sizeHint() const override { return { 36, 36 }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor m_color;
    QVariantAnimation *m_turn;
};

} // namespace vellora
