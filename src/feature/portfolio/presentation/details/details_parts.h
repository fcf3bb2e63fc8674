#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

namespace vellora {

class ImageSource;

// The "Project" / "Client" tab labels, left-aligned, the selected one underlined in deep
// orange. A tap on a label selects its tab; Left and Right move the selection.
class DetailsTabBar final : public QWidget
{
    Q_OBJECT

public:
    explicit DetailsTabBar(const QStringList &labels, QWidget *parent = nullptr);

    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    QStringList labels() const { return m_labels; }
    QRect tabRect(int index) const;

    QSize sizeHint() const override;

signals:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QStringList m_labels;
    int m_current = 0;
};

// The video tile: the project's featured image covering a rounded box with a wide
// border, a play icon in its middle. A faint white fill shows while the image loads or
// when it cannot be had; the tile works either way.
class VideoTile final : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int tileWidth = 500;
    static constexpr int tileHeight = 200;
    static constexpr int borderWidth = 10;
    static constexpr int iconSize = 60;

    VideoTile(
        const QString &imageUrl, std::shared_ptr<ImageSource> images, QWidget *parent = nullptr);
    ~VideoTile() override;

    bool hasImage() const { return !m_image.isNull(); }
    QSize sizeHint() const override { return { tileWidth, tileHeight }; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<ImageSource> m_images;
    quint64 m_ticket = 0;
    QImage m_image;
};

// A picture that works as a button (the store badges): shown at a fixed width with its
// own proportions.
class ImageButton final : public QAbstractButton
{
    Q_OBJECT

public:
    ImageButton(const QString &assetPath, int width, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_pixmap;
    int m_width;
};

} // namespace vellora
