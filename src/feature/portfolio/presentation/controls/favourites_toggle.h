#pragma once

#include <QAbstractButton>

namespace vellora {

// The favourites-only switch beside the filter bar: a 40-pixel heart, red when on, an
// outlined white heart when off. Its checked state is whatever the inputs say.
class FavouritesToggle final : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int heartSize = 40;

    explicit FavouritesToggle(QWidget *parent = nullptr);

    QSize sizeHint() const override { return { heartSize + 8, heartSize + 8 }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override { } // the new state arrives with the inputs
};

} // namespace vellora
