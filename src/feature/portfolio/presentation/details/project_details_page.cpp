/*
 * Builds a page from a copy of one project record: a fixed top bar above a scroll area that holds
 * the carousel and fact tabs, then a description band. The constructor creates the fact rows
 * first, because the tabs built afterwards take them over. The band has no layout of its own;
 * updateDescription() computes the text and placeBand() then positions everything by hand, again
 * after each resize or metrics change. The back button and Escape both end in close(), which
 * returns the page to the rectangle it was opened from.
 */
#include "feature/portfolio/presentation/details/project_details_page.h"

#include "config/app_route.h"
#include "core/navigation.h"
#include "core/screen_util.h"
#include "core/text_utils.h"
#include "core/url_launcher.h"
#include "feature/portfolio/presentation/details/description_dialog.h"
#include "feature/portfolio/presentation/details/details_parts.h"
#include "feature/portfolio/presentation/details/details_style.h"
#include "feature/portfolio/presentation/details/image_page_view.h"
#include "feature/portfolio/presentation/details/page_transitions.h"
#include "feature/portfolio/presentation/details/paragraph_widget.h"
#include "feature/portfolio/presentation/details/project_tab.h"
#include "feature/portfolio/presentation/details/rich_text_widget.h"
#include "media/image_source.h"
#include "media/media_icons.h"
#include "media/video_player_screen.h"
#include "widgets/focus_ring.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace vellora {

namespace {
// These sizes depend on each other: the lower panel starts at 250 and is 350 high, so it ends
// exactly at the band's 600. The dark panel covers 0 to 350, which leaves the two overlapping by
// 100 pixels.
constexpr int topBarHeight = 56;
constexpr int sectionPadding = 20;
constexpr int panelHeight = 350;
constexpr int bandHeight = 600;
constexpr int lowerPanelTop = 250;
constexpr int captionBottomGap = 130;
constexpr int badgesBottomGap = 50;
constexpr int badgeWidth = 200;
constexpr int shownLines = 5;

// Keeps the factory in a function-local static, so it is created on first use and shared by all
// pages. An empty function means that no extra control is made.
ProjectDetailsPage::TopBarExtra &topBarExtra()
{
    static ProjectDetailsPage::TopBarExtra make;
    return make;
}

// Fills its whole rectangle with one colour. The carousel panel uses a radius of 12; the two
// panels of the description band pass 0 and get square corners.
class RoundedPanel final : public QWidget
{
public:
    RoundedPanel(QColor color, qreal radius, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_color(std::move(color))
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.fillPath(path, m_color);
    }

private:
    QColor m_color;
    qreal m_radius;
};

// Colours the text through the palette's WindowText role, which QLabel draws plain text with, so
// no style sheet is needed. The parent owns the label.
QLabel *textLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}
} // namespace

// Runs a real QTextLayout pass and counts the lines it yields, without drawing anything. The
// result holds for the measuring font only, so changing the font the description is drawn in does
// not change this count.
int calculateTextLines(const QString &text, qreal maxWidth)
{
    QString laid = text;
    // QTextLayout handles a single paragraph and does not break at a newline, whereas a line
    // separator does force a break. The swap is one character for one, on a local copy.
    laid.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laid, DetailsStyle::descriptionMeasure());
    QTextOption option;
    // A word wider than the line may be broken inside, so a long unbroken string such as a URL
    // still counts as several lines.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides how much text this line takes, and the next createLine() continues
        // from there. It is kept at 1 or more so that a zero or negative maxWidth still gives a
        // usable line.
        line.setLineWidth(qMax<qreal>(1, maxWidth));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// Six short lines split by newlines count as 6, which is more than 5, so shown becomes the first
// five joined again plus "...". One unbroken paragraph that wraps to eight lines has a single
// piece, so shown is the full text plus "..." and the paragraph widget's own line limit does the
// cutting. Exactly five lines are shown whole.
DescriptionText describe(const QString &description, qreal maxWidth)
{
    DescriptionText result;
    result.full = capitalize(description);
    result.isLong = calculateTextLines(result.full, maxWidth) > shownLines;
    if (result.isLong)
        result.shown
            = result.full.split(u'\n').mid(0, shownLines).join(u'\n') + QStringLiteral("...");
    else
        result.shown = result.full;
    return result;
}

// Copies the project, so the caller's record may change or go away afterwards. A null imageSource
// falls back to the default one. The router is held in a QPointer and is tested before use, since
// it can be destroyed before the page.
ProjectDetailsPage::ProjectDetailsPage(const Project &project, AppRoute *router,
    std::shared_ptr<ImageSource> imageSource, int carouselPeriodMs, QWidget *parent)
    : QWidget(parent)
    , m_project(project)
    , m_router(router)
    , m_images(imageSource ? std::move(imageSource) : defaultImageSource())
    , m_carouselPeriodMs(carouselPeriodMs)
{
    setObjectName(QStringLiteral("projectDetailsPage"));
    setAccessibleName(capitalize(project.projectName));
    // Takes the keyboard when opened (for Escape) but is no Tab stop of its own: a stop
    // on the bare page would show no focus anywhere.
    setFocusPolicy(Qt::ClickFocus);
    // Tells Qt not to erase the background first, which obliges paintEvent() to fill the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Must run before buildImageSection(), which hands both row lists to the tabs; run later, the
    // tabs would be built from empty lists.
    _initializeRichTextWidgets();

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("detailsTopBar"));
    bar->setFixedHeight(topBarHeight);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 4, 4, 4);
    m_back = new QToolButton(bar);
    m_back->setObjectName(QStringLiteral("detailsBackButton"));
    m_back->setAccessibleName(QStringLiteral("Back"));
    m_back->setIcon(MediaIcons::icon(MediaIcons::Kind::Back, Qt::white));
    m_back->setIconSize(QSize(24, 24));
    m_back->setFixedSize(48, 48);
    m_back->setAutoRaise(true);
    m_back->setCursor(Qt::PointingHandCursor);
    // A ring in the focus colour when the keyboard is on it; nothing otherwise.
    m_back->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; }"
                       "QToolButton:focus { border: 2px solid %1; border-radius: 24px; }")
            .arg(Theme::accent().name()));
    connect(m_back, &QToolButton::clicked, this, &ProjectDetailsPage::close);
    barLayout->addWidget(m_back);
    barLayout->addStretch(1);
    // The factory is read once, here, so one installed later affects only pages created after it.
    // It may return null for a project, and then nothing is added.
    if (topBarExtra()) {
        if (QWidget *extra = topBarExtra()(project, bar))
            barLayout->addWidget(extra, 0, Qt::AlignVCenter);
    }
    // Starts empty and sits after the stretch, so widgets added later through topBarActions() line
    // up at the right end.
    m_barActions = new QHBoxLayout;
    m_barActions->setContentsMargins(0, 0, 12, 0);
    barLayout->addLayout(m_barActions);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("detailsContent"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(buildImageSection());
    contentLayout->addWidget(_buildDescriptionSection());

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("detailsScroll"));
    m_scroll->setAccessibleName(QStringLiteral("Project details"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width. The band is resized with it, and its Resize
    // event is what triggers placeBand().
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    m_scroll->setWidget(content);
    new FocusRing(m_scroll);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_scroll, 1);

    // Passing the page as context drops the connection when the page is destroyed, which matters
    // because the ScreenUtil instance is shared and does not belong to it.
    connect(&ScreenUtil::instance(), &ScreenUtil::metricsChanged, this,
        &ProjectDetailsPage::updateDescription);
    updateDescription();
}

ProjectDetailsPage::~ProjectDetailsPage() = default;

// The rows are created without a parent and stay unowned until the ProjectTab objects take them.
// The lists keep plain pointers for projectRows() and clientRows(), valid as long as the tabs
// live.
void ProjectDetailsPage::_initializeRichTextWidgets()
{
    const Project &p = m_project;
    _richTextProjectWidgets = {
        new RichTextWidget(QStringLiteral("Project : "), capitalize(p.projectName)),
        new RichTextWidget(QStringLiteral("Website : "), p.webUrl, 1, true),
        new RichTextWidget(QStringLiteral("Department : "), capitalize(p.domain) + u' '),
        new RichTextWidget(QStringLiteral("Platform : "), capitalize(p.category) + u' '),
        new RichTextWidget(QStringLiteral("Technology : "),
            capitalize(p.technologyFrontEnd) + u' ' + capitalize(p.technologyBackEnd)),
        new RichTextWidget(QStringLiteral("Duration : "), p.duration),
        new RichTextWidget(QStringLiteral("Team Size : "), p.teamSize),
    };
    _richTextClientWidgets = {
        new RichTextWidget(QStringLiteral("Client : "), capitalize(p.clientName)),
        new RichTextWidget(QStringLiteral("Client Country: "), capitalize(p.country)),
    };
}

// Expects both row lists to be filled already. The returned section has no parent; adding it to
// the content layout gives it one.
QWidget *ProjectDetailsPage::buildImageSection()
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("imageSection"));
    auto *layout = new QHBoxLayout(section);
    layout->setContentsMargins(sectionPadding, sectionPadding, sectionPadding, sectionPadding);
    layout->setSpacing(sectionPadding);

    auto *panel = new RoundedPanel(DetailsStyle::carouselPanel(), 12, section);
    panel->setObjectName(QStringLiteral("carouselPanel"));
    panel->setFixedHeight(panelHeight);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    m_carousel = new ImagePageView(
        m_project.galleryScreenshot, m_router, m_images, m_carouselPeriodMs, panel);
    panelLayout->addWidget(m_carousel);
    new FocusRing(m_carousel); // Left and Right turn its pages

    auto *facts = new QWidget(section);
    facts->setObjectName(QStringLiteral("factsColumn"));
    auto *factsLayout = new QVBoxLayout(facts);
    factsLayout->setContentsMargins(0, 0, 0, 0);
    factsLayout->setSpacing(0);
    // The labels and the stacked pages are matched by position: index 0 is Project and index 1 is
    // Client. A new tab needs its label and its page added at the same place in both.
    _tabController
        = new DetailsTabBar({ QStringLiteral("Project"), QStringLiteral("Client") }, facts);
    m_tabPages = new QStackedWidget(facts);
    // The same height as the carousel panel, so longer fact lists scroll inside their tab and do
    // not stretch the section.
    m_tabPages->setFixedHeight(panelHeight);
    auto *projectTab = new ProjectTab(_richTextProjectWidgets);
    projectTab->setAccessibleName(QStringLiteral("Project facts"));
    auto *clientTab = new ProjectTab(_richTextClientWidgets);
    clientTab->setAccessibleName(QStringLiteral("Client facts"));
    m_tabPages->addWidget(projectTab);
    m_tabPages->addWidget(clientTab);
    new FocusRing(projectTab); // the facts scroll by keyboard
    new FocusRing(clientTab);
    connect(_tabController, &DetailsTabBar::currentChanged, m_tabPages,
        &QStackedWidget::setCurrentIndex);
    factsLayout->addWidget(_tabController);
    factsLayout->addWidget(m_tabPages);
    factsLayout->addStretch(1);

    // Two halves of equal width.
    layout->addWidget(panel, 1, Qt::AlignTop);
    layout->addWidget(facts, 1, Qt::AlignTop);
    return section;
}

// Only creates the band's children; they have no useful geometry until placeBand() runs. The
// children overlap, which is why no layout is used for them.
QWidget *ProjectDetailsPage::_buildDescriptionSection()
{
    m_band = new QWidget;
    m_band->setObjectName(QStringLiteral("descriptionBand"));
    m_band->setFixedHeight(bandHeight);
    // The band's width is set by the scroll area's layout and can change without the page's own
    // resizeEvent(), for example when a vertical scroll bar takes up space.
    m_band->installEventFilter(this);

    m_darkPanel = new RoundedPanel(DetailsStyle::descriptionPanel(), 0, m_band);
    m_darkPanel->setObjectName(QStringLiteral("descriptionPanel"));
    m_descriptionTitle = textLabel(QStringLiteral("Project Description"),
        DetailsStyle::descriptionTitle(), Qt::white, m_darkPanel);
    m_descriptionTitle->setObjectName(QStringLiteral("descriptionTitle"));
    m_description = new ParagraphWidget(m_darkPanel);
    m_description->setObjectName(QStringLiteral("descriptionText"));
    // The same limit that describe() tests against, so the text is cut at the line count that
    // makes "Show More" appear.
    m_description->setMaxLines(shownLines);
    m_description->setElide(true);
    m_showMore = textLabel(
        QStringLiteral("Show More"), DetailsStyle::showMore(), DetailsStyle::link(), m_darkPanel);
    m_showMore->setObjectName(QStringLiteral("showMoreLink"));
    m_showMore->setAccessibleName(QStringLiteral("Show More"));
    m_showMore->setCursor(Qt::PointingHandCursor);
    m_showMore->installEventFilter(this);

    m_lowerPanel = new RoundedPanel(DetailsStyle::pageColor(), 0, m_band);
    m_lowerPanel->setObjectName(QStringLiteral("lowerPanel"));

    m_videoTile = new VideoTile(m_project.featuredImage, m_images, m_band);
    connect(m_videoTile, &QAbstractButton::clicked, this, &ProjectDetailsPage::openVideo);

    QFont captionFont = DetailsStyle::downloadCaption();
    captionFont.setCapitalization(QFont::AllUppercase);
    m_caption = textLabel(QStringLiteral("Download Now"), captionFont, Qt::white, m_band);
    m_caption->setObjectName(QStringLiteral("downloadCaption"));
    m_caption->setAlignment(Qt::AlignCenter);

    m_badges = new QWidget(m_band);
    m_badges->setObjectName(QStringLiteral("badgeRow"));
    auto *badgeLayout = new QHBoxLayout(m_badges);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    badgeLayout->setSpacing(16);
    // Without an address no badge is created and the pointer stays null, so callers of
    // appStoreBadge() must check it. The Play badge below follows the same rule.
    if (!m_project.iosUrl.isEmpty()) {
        m_appStore
            = new ImageButton(QStringLiteral("assets/images/app_store.png"), badgeWidth, m_badges);
        m_appStore->setObjectName(QStringLiteral("appStoreBadge"));
        m_appStore->setAccessibleName(QStringLiteral("Download on the App Store"));
        // Where the badge goes, seen before it goes there.
        m_appStore->setToolTip(m_project.iosUrl);
        // The address is captured by value, so the handler does not depend on m_project.
        connect(m_appStore, &QAbstractButton::clicked, this,
            [url = m_project.iosUrl] { (void)launchURL(url); });
        badgeLayout->addWidget(m_appStore);
    }
    if (!m_project.androidUrl.isEmpty()) {
        m_playStore
            = new ImageButton(QStringLiteral("assets/images/play_store.png"), badgeWidth, m_badges);
        m_playStore->setObjectName(QStringLiteral("playStoreBadge"));
        m_playStore->setAccessibleName(QStringLiteral("Get it on Google Play"));
        m_playStore->setToolTip(m_project.androidUrl);
        connect(m_playStore, &QAbstractButton::clicked, this,
            [url = m_project.androidUrl] { (void)launchURL(url); });
        badgeLayout->addWidget(m_playStore);
    }
    // The caption and the row are hidden together when neither store has an address, so "Download
    // Now" does not stand above an empty row.
    const bool anyStore = m_appStore || m_playStore;
    m_caption->setVisible(anyStore);
    m_badges->setVisible(anyStore);
    return m_band;
}

// Recomputes the shown text for the current width and then places the band again, because the
// paragraph's height may have changed with it. It needs the band's widgets to exist, so the
// constructor calls it last.
void ProjectDetailsPage::updateDescription()
{
    const QWidget *top = window();
    // Measures against the top-level window, not the band. The 40 matches the two side paddings of
    // 20: a window 1000 wide is measured at 960.
    const qreal windowWidth = top && top != this ? top->width() : width();
    m_descriptionText = describe(m_project.description, qMax<qreal>(1, windowWidth - 40));
    m_description->setSpans(
        { { m_descriptionText.shown, DetailsStyle::description(), Qt::white, false } });
    // Assistive tools get the full text even when the drawn one is cut.
    m_description->setAccessibleName(m_descriptionText.full);
    m_showMore->setVisible(m_descriptionText.isLong);
    placeBand();
}

// Positions the band's children from its current width. It changes only the children and not the
// band itself, so calling it from the band's Resize event does not loop.
void ProjectDetailsPage::placeBand()
{
    if (!m_band)
        return;
    const int w = m_band->width();
    m_darkPanel->setGeometry(0, 0, w, panelHeight);
    // Stays at zero for a band narrower than its two paddings, where the subtraction would go
    // negative.
    const int inner = qMax(0, w - 2 * sectionPadding);
    const QSize title = m_descriptionTitle->sizeHint();
    m_descriptionTitle->setGeometry(sectionPadding, sectionPadding, inner, title.height());
    const int textTop = sectionPadding + title.height() + 8;
    m_description->setGeometry(
        sectionPadding, textTop, inner, m_description->heightForWidth(inner));
    // Right-aligned under the text. QRect::bottom() is the last row inside the rectangle, so a
    // text at 60 with height 100 has bottom 159 and the link starts at 163, three pixels below it.
    const QSize more = m_showMore->sizeHint();
    m_showMore->setGeometry(w - sectionPadding - more.width(),
        m_description->geometry().bottom() + 4, more.width(), more.height());
    m_lowerPanel->setGeometry(0, lowerPanelTop, w, panelHeight);
    m_videoTile->move((w - VideoTile::tileWidth) / 2, (bandHeight - VideoTile::tileHeight) / 2);
    // Both gaps are measured from the band's bottom edge to the item's bottom edge: the caption
    // ends at 600 - 130 = 470 and the badges at 600 - 50 = 550, whatever their heights.
    const QSize caption = m_caption->sizeHint();
    m_caption->setGeometry((w - caption.width()) / 2,
        bandHeight - captionBottomGap - caption.height(), caption.width(), caption.height());
    const QSize badges = m_badges->sizeHint();
    m_badges->setGeometry((w - badges.width()) / 2, bandHeight - badgesBottomGap - badges.height(),
        badges.width(), badges.height());
    // The stacking order matters because the areas overlap. The lower panel has to cover the dark
    // one's last 100 pixels, and the tile, caption and badges have to lie above both, so they are
    // raised after it.
    m_darkPanel->lower();
    m_lowerPanel->raise();
    m_videoTile->raise();
    m_caption->raise();
    m_badges->raise();
}

int ProjectDetailsPage::currentTab() const
{
    return _tabController->currentIndex();
}

void ProjectDetailsPage::setCurrentTab(int index)
{
    _tabController->setCurrentIndex(index);
}

// An empty address gives a message and opens nothing. With an address, a missing router or a video
// screen that still exists makes the call do nothing.
void ProjectDetailsPage::openVideo()
{
    if (m_project.galleryVideo.isEmpty()) {
        showSnackBar(m_router ? m_router.data() : currentContext(), QStringLiteral("No Video URL"));
        return;
    }
    // A double click (or a second click while the screen slides in) opens it once.
    if (!m_router || m_videoScreen)
        return;
    auto *screen = new VideoPlayerScreen(
        m_project.galleryVideo, [router = m_router](VideoPlayerScreen *video) {
            if (router)
                PageTransitions::popSlideDown(*router, video);
        });
    // A QPointer, so it turns null by itself once the screen is deleted, and the next click can
    // open a new one.
    m_videoScreen = screen;
    PageTransitions::pushSlideUp(*m_router, screen);
}

// Passes the full text, not the shortened one that the band displays.
void ProjectDetailsPage::openDescription()
{
    showDescriptionDialog(m_descriptionText.full, this);
}

void ProjectDetailsPage::close()
{
    if (!m_router)
        return;
    // The radius and empty second value match those in openProjectDetails(), so the closing shape
    // mirrors the opening one; change both together. m_openedFrom is a null rectangle if
    // setOpenedFrom() was not called.
    PageTransitions::popContainer(*m_router, this, m_openedFrom, { r(20), {} });
}

// Receives keys that the focused child did not accept, as well as those typed while the page
// itself has the focus. Left and Right therefore turn the carousel without it being focused.
void ProjectDetailsPage::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        break;
    case Qt::Key_Left:
        m_carousel->showPrevious();
        break;
    case Qt::Key_Right:
        m_carousel->showNext();
        break;
    default:
        // The base class ignores the event, which lets it travel on to the parent.
        QWidget::keyPressEvent(event);
    }
}

void ProjectDetailsPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), DetailsStyle::pageColor());
}

// A new width can change the line count, and with it both the cut text and the visibility of "Show
// More", so moving the widgets alone would not be enough.
void ProjectDetailsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateDescription();
}

// Watches two objects: the band for size changes and the "Show More" label, which as a QLabel has
// no clicked signal. The band's event is passed on after the placement, while the label's
// left-button release is consumed.
bool ProjectDetailsPage::eventFilter(QObject *watched, QEvent *event)
{
    // The widget already has its new size when the Resize event arrives, so placeBand() reads the
    // right width.
    if (watched == m_band && event->type() == QEvent::Resize)
        placeBand();
    if (watched == m_showMore && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        openDescription();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Replaces the factory for all pages created from now on; pages already open keep what they have.
// An empty function turns the extra control off.
void ProjectDetailsPage::setTopBarExtra(TopBarExtra make)
{
    topBarExtra() = std::move(make);
}

// The page starts without a parent and is handed to the router by pushContainer(). The returned
// pointer lets the caller reach the page while it is open.
ProjectDetailsPage *openProjectDetails(AppRoute &router, const Project &project,
    const QRect &cardRectInWindow, std::shared_ptr<ImageSource> imageSource)
{
    auto *page = new ProjectDetailsPage(project, &router, std::move(imageSource));
    // Stored before the push, so that close() has the rectangle to shrink into as soon as the page
    // can be closed.
    page->setOpenedFrom(cardRectInWindow);
    PageTransitions::pushContainer(router, page, cardRectInWindow, { r(20), {} });
    return page;
}

} // namespace vellora
