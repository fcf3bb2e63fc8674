#pragma once

#include <QEasingCurve>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <memory>

class QVariantAnimation;

namespace vellora {

class ImageSource;

// Horizontally paged images, one page per address: each image scaled to fit inside its
// page, a spinner while it loads, an error mark when it cannot be had. Pages follow a
// drag and settle on the nearest page; the page in view and its neighbours are loaded,
// decoded at the size they are shown, and pages further away are let go.
//
//   position 0 .. count-1 (fractional while moving)
//   pageChanged(p)   the rounded position became p (by a drag or an animation)
//   tapped(p)        a press and release without a drag on page p
class PagedImageView final : public QWidget
{
    Q_OBJECT

public:
    enum class PageState { Idle, Loading, Loaded, Failed };

    PagedImageView(QStringList addresses, std::shared_ptr<ImageSource> images, int errorIconSize,
        QWidget *parent = nullptr);
    ~PagedImageView() override;

    int count() const { return int(m_addresses.size()); }
    const QStringList &addresses() const { return m_addresses; }
    qreal position() const { return m_position; }
    int page() const { return m_page; }
    PageState pageState(int page) const;
    int errorIconSize() const { return m_errorIconSize; }
    // Pages whose pictures are held (loaded or on their way).
    int heldPageCount() const { return int(m_slots.size()); }
    // The pixel size a page's picture was asked for; empty when it is not held.
    QSize requestedSize(int page) const { return m_slots.value(page).requested; }

    // Pages kept on either side of the one in view.
    static constexpr int keptNeighbours = 2;

    // Shows the page at once, without an animation.
    void jumpTo(int page);
    void animateTo(int page, int durationMs, const QEasingCurve &curve);
    QVariantAnimation *animation() const { return m_animation; }

signals:
    void pageChanged(int page);
    void positionChanged(qreal position);
    void tapped(int page);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Slot
    {
        PageState state = PageState::Idle;
        QImage image; // while a sharper one loads, the previous one stays on show
        QPixmap scaled;
        QSize requested; // device pixels
        quint64 ticket = 0;
    };
    void setPosition(qreal position);
    void prepareAround(int page);
    void load(int page);
    void release(int page);
    QSize pixelSize() const;
    bool anyVisibleLoading() const;

    QStringList m_addresses;
    std::shared_ptr<ImageSource> m_images;
    int m_errorIconSize;
    QHash<int, Slot> m_slots;
    qreal m_position = 0;
    int m_page = 0;
    QVariantAnimation *m_animation;
    QTimer m_spin;
    qreal m_turn = 0;

    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressPoint;
    qreal m_pressPosition = 0;
    qint64 m_pressTime = 0;
};

} // namespace vellora
