#pragma once

#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <memory>

class QToolButton;

namespace vellora {

class AppRoute;
class ImageSource;
class PagedImageView;

// Removes every '[', ']' and '"' from an image address: addresses stored as a bracketed,
// quoted text still load.
QString cleanImageAddress(const QString &address);
QStringList cleanImageAddresses(const QStringList &addresses);

// The full-screen photo viewer: the carousel's images one per page, opened on the tapped
// one, with a back and a forward arrow that stop at the first and the last image.
class FullPhotoPage final : public QWidget
{
    Q_OBJECT

public:
    FullPhotoPage(const QStringList &images, int initialIndex, AppRoute *router,
        std::shared_ptr<ImageSource> imageSource = {}, QWidget *parent = nullptr);
    ~FullPhotoPage() override;

    int currentIndex() const { return m_currentIndex; }
    PagedImageView *pages() const { return _pageController; }
    QToolButton *backArrow() const { return m_previous; }
    QToolButton *forwardArrow() const { return m_next; }
    QToolButton *closeButton() const { return m_close; }

    // Where the viewer grew from, so that closing can shrink back into it.
    void setOpenedFrom(const QRect &tileInWindow) { m_openedFrom = tileInWindow; }

    void _goToPreviousPage();
    void _goToNextPage();
    void close();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateArrows();
    void placeArrows();

    int m_currentIndex;
    QPointer<AppRoute> m_router;
    QWidget *m_body;
    PagedImageView *_pageController;
    QToolButton *m_close;
    QToolButton *m_previous;
    QToolButton *m_next;
    QRect m_openedFrom;
};

} // namespace vellora
