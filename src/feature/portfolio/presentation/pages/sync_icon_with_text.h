#pragma once

#include <QFont>
#include <QWidget>

class QVariantAnimation;

namespace vellora {

// "Syncing..." beside a white sync icon that turns clockwise, one full turn per second,
// for as long as the indicator exists. The page makes one while a synchronisation runs
// and drops it afterwards.
class SyncIconWithText final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int iconSize = 32;
    static QFont textFont(); // 16, semi-bold
    static QString text() { return QStringLiteral("Syncing..."); }

    explicit SyncIconWithText(QWidget *parent = nullptr);
    ~SyncIconWithText() override;

    // The icon's turn, 0 to 360 degrees clockwise.
    double angle() const;
    const QVariantAnimation *controller() const { return _controller; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation *_controller;
};

} // namespace vellora
