#pragma once

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace vellora {

class AppRoute;
class ImageSource;
class PagedImageView;

// The row of dots under the carousel: one white dot per page, the current one marked in
// indigo; while the pages move the mark stretches from its dot to the next and contracts
// there.
class DotIndicator final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int dotSize = 8;

    explicit DotIndicator(QWidget *parent = nullptr);
    void setCount(int count);
    int count() const { return m_count; }
    void setPosition(qreal position);
    // The indigo mark's left and right edges for a scroll position, relative to the
    // first dot's left edge.
    static QPair<qreal, qreal> markSpan(qreal position, qreal spacing);
    static qreal spacing(); // 5 sp

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_count = 0;
    qreal m_position = 0;
};

// The screenshot carousel: one image at a time, turning by itself every period (3 s),
// the dots below; a tap opens the photo viewer on the tapped image. The timer runs until
// the carousel goes away, whatever the user does meanwhile.
class ImagePageView final : public QWidget
{
    Q_OBJECT

public:
    // router may be null (taps then only emit openRequested). periodMs is for tests.
    ImagePageView(const QStringList &images, AppRoute *router,
        std::shared_ptr<ImageSource> imageSource = {}, int periodMs = 0, QWidget *parent = nullptr);
    ~ImagePageView() override;

    const QStringList &images() const { return m_images; }
    int currentPage() const { return _currentPage; }
    PagedImageView *pages() const { return m_pages; }
    DotIndicator *dots() const { return m_dots; }
    const QTimer &timer() const { return _timer; }

    // Left and Right, as the arrows of the viewer.
    void showPrevious();
    void showNext();

signals:
    void openRequested(int index);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _startAutoPlay(int periodMs);
    void open(int index);

    QStringList m_images;
    QPointer<AppRoute> m_router;
    std::shared_ptr<ImageSource> m_imageSource;
    PagedImageView *m_pages;
    DotIndicator *m_dots;
    int _currentPage = 0;
    QTimer _timer;
};

} // namespace vellora
