/*
 * Shows a list of images one page at a time, with a top bar for leaving and arrows laid over the
 * pictures. Buttons and keys only ask the paged view to move; the view reports the new page, and
 * that report updates the current index and the arrows. The top bar and the body are placed by a
 * layout, while the view and arrows inside the body are placed by hand whenever sizes change.
 * Leaving goes through the router.
 */
#include "feature/portfolio/presentation/details/full_photo_page.h"

#include "config/app_route.h"
#include "feature/portfolio/presentation/details/details_style.h"
#include "feature/portfolio/presentation/details/page_transitions.h"
#include "feature/portfolio/presentation/details/paged_image_view.h"
#include "media/image_source.h"
#include "media/media_icons.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace vellora {

namespace {
constexpr int arrowInset = 16;
constexpr int arrowButtonSize = 48;
constexpr int topBarHeight = 56;

// The buttons refuse focus so that a click on one does not take the arrow keys and Escape away
// from the page.
QToolButton *iconButton(MediaIcons::Kind kind, const QColor &color, const QColor &disabled,
    const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(MediaIcons::icon(kind, color, disabled));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(arrowButtonSize, arrowButtonSize);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAccessibleName(name);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}
} // namespace

// Text such as ["a.jpg"] becomes a.jpg. The characters are removed wherever they stand, not just
// at the ends.
QString cleanImageAddress(const QString &address)
{
    QString result = address;
    result.remove(u'[');
    result.remove(u']');
    result.remove(u'"');
    return result;
}

// Keeps the number and order of the entries, so an index into the original list still names the
// same image.
QStringList cleanImageAddresses(const QStringList &images)
{
    QStringList result;
    result.reserve(images.size());
    for (const QString &image : images)
        result.append(cleanImageAddress(image));
    return result;
}

// The initialisers run in the order of the members' declaration, and m_body has to come before the
// view and the arrows, which take it as their parent. A null imageSource is replaced by the
// default one.
FullPhotoPage::FullPhotoPage(const QStringList &images, int initialIndex, AppRoute *router,
    std::shared_ptr<ImageSource> imageSource, QWidget *parent)
    : QWidget(parent)
    , m_currentIndex(initialIndex)
    , m_router(router)
    , m_body(new QWidget(this))
    , _pageController(new PagedImageView(cleanImageAddresses(images),
          imageSource ? std::move(imageSource) : defaultImageSource(), 180, m_body))
    , m_close(iconButton(MediaIcons::Kind::Back, Qt::white, {}, QStringLiteral("Back"), this))
    , m_previous(iconButton(MediaIcons::Kind::Back, Qt::black, QColor(0x75, 0x75, 0x75),
          QStringLiteral("Previous image"), m_body))
    , m_next(iconButton(MediaIcons::Kind::Forward, Qt::black, QColor(0x75, 0x75, 0x75),
          QStringLiteral("Next image"), m_body))
{
    setObjectName(QStringLiteral("fullPhotoPage"));
    setAccessibleName(QStringLiteral("Photo viewer"));
    setFocusPolicy(Qt::StrongFocus);
    // Tells Qt not to clear the background first, so paintEvent must go on covering the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_close->setObjectName(QStringLiteral("viewerBackButton"));
    m_previous->setObjectName(QStringLiteral("previousArrow"));
    m_next->setObjectName(QStringLiteral("nextArrow"));

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("viewerTopBar"));
    bar->setFixedHeight(topBarHeight);
    auto *barLayout = new QHBoxLayout(bar);
    // Margins of 4 above and below the 48-pixel button fill the bar's height of 56 exactly.
    barLayout->setContentsMargins(4, 4, 4, 4);
    barLayout->addWidget(m_close);
    barLayout->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_body, 1);

    // The jump comes before the connection, so the index is read back from the view here instead
    // of arriving through pageChanged.
    _pageController->jumpTo(initialIndex);
    m_currentIndex = _pageController->page();
    connect(_pageController, &PagedImageView::pageChanged, this, [this](int page) {
        m_currentIndex = page;
        updateArrows();
    });
    connect(m_previous, &QToolButton::clicked, this, &FullPhotoPage::_goToPreviousPage);
    connect(m_next, &QToolButton::clicked, this, &FullPhotoPage::_goToNextPage);
    connect(m_close, &QToolButton::clicked, this, &FullPhotoPage::close);
    // The body can be resized by the layout without a resize of this page, and a plain QWidget has
    // no hook of its own for placing the arrows.
    m_body->installEventFilter(this);
    updateArrows();
}

FullPhotoPage::~FullPhotoPage() = default;

// Leaves m_currentIndex alone; it changes when the view emits pageChanged. On the first image the
// call does nothing.
void FullPhotoPage::_goToPreviousPage()
{
    if (m_currentIndex > 0)
        _pageController->animateTo(
            m_currentIndex - 1, DetailsStyle::transitionMs, DetailsStyle::ease());
}

void FullPhotoPage::_goToNextPage()
{
    if (m_currentIndex < _pageController->count() - 1)
        _pageController->animateTo(
            m_currentIndex + 1, DetailsStyle::transitionMs, DetailsStyle::ease());
}

// Hides QWidget::close, so calls through this class leave by the router instead of closing a
// window. Without a router, or once it has been destroyed and the QPointer is null, nothing
// happens. m_openedFrom is a null rectangle unless setOpenedFrom was called.
void FullPhotoPage::close()
{
    if (!m_router)
        return;
    PageTransitions::popContainer(
        *m_router, this, m_openedFrom, { 0, DetailsStyle::carouselPanel() });
}

// Uses the same bounds as the two page methods, so an arrow is enabled exactly when its click
// would move. With a single image both are disabled.
void FullPhotoPage::updateArrows()
{
    m_previous->setEnabled(m_currentIndex > 0);
    m_next->setEnabled(m_currentIndex < _pageController->count() - 1);
}

// In a body of 1000x600 the arrows stand at y = 276, with x = 16 and x = 936. They are siblings of
// the view, which fills the body, so they are raised to stay visible and clickable.
void FullPhotoPage::placeArrows()
{
    _pageController->setGeometry(m_body->rect());
    const int y = (m_body->height() - arrowButtonSize) / 2;
    m_previous->move(arrowInset, y);
    m_next->move(m_body->width() - arrowInset - arrowButtonSize, y);
    m_previous->raise();
    m_next->raise();
}

void FullPhotoPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Applies the pending layout now; otherwise m_body could still have its old size when the
    // arrows are placed.
    if (layout())
        layout()->activate();
    placeArrows();
}

bool FullPhotoPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_body && event->type() == QEvent::Resize)
        placeArrows();
    // The event is only observed and still reaches the body.
    return QWidget::eventFilter(watched, event);
}

void FullPhotoPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), DetailsStyle::carouselPanel());
    // Drawn second, over the panel colour, because the bar widget has no background of its own.
    // Its height must match the bar's.
    painter.fillRect(QRect(0, 0, width(), topBarHeight), DetailsStyle::pageColor());
}

// The three handled keys stop here; others go to the base class, so that a parent can still react
// to them.
void FullPhotoPage::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        _goToPreviousPage();
        break;
    case Qt::Key_Right:
        _goToNextPage();
        break;
    case Qt::Key_Escape:
        close();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace vellora
