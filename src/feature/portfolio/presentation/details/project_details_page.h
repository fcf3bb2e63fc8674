#pragma once

#include "feature/portfolio/domain/project.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace vellora {

class AppRoute;
class ImagePageView;
class ImageSource;
class ParagraphWidget;
class ProjectTab;
class RichTextWidget;
class DetailsTabBar;
class VideoTile;
class ImageButton;

// The number of lines text takes when laid out as one paragraph in the description's
// measuring font (Poppins 18, regular) at maxWidth; "\n" breaks and wraps both count.
int calculateTextLines(const QString &text, qreal maxWidth);

// What the description shows: the capitalised text, or, when it takes more than five
// lines at the measuring width, its first five "\n" pieces followed by "...".
struct DescriptionText
{
    QString full; // capitalised, for the dialog
    QString shown;
    bool isLong = false;
};
DescriptionText describe(const QString &description, qreal maxWidth);

// One project in full: the screenshot carousel beside the "Project" and "Client" facts,
// the description with "Show More", the video tile and the store badges. It shows the
// record it was given, whatever happens to the list meanwhile.
class ProjectDetailsPage final : public QWidget
{
    Q_OBJECT

public:
    // router opens the viewers and closes the page; imageSource defaults to the shared
    // loader. carouselPeriodMs is for tests (0: every 3 s).
    ProjectDetailsPage(const Project &project, AppRoute *router,
        std::shared_ptr<ImageSource> imageSource = {}, int carouselPeriodMs = 0,
        QWidget *parent = nullptr);
    ~ProjectDetailsPage() override;

    const Project &project() const { return m_project; }

    // Makes the control that the top bar shows at its right end for a project (whether
    // it is available offline, or an offer to make it so); none by default.
    using TopBarExtra = std::function<QWidget *(const Project &project, QWidget *parent)>;
    static void setTopBarExtra(TopBarExtra make);
    // Where the page grew from, so that closing can shrink back into it.
    void setOpenedFrom(const QRect &cardInWindow) { m_openedFrom = cardInWindow; }
    QRect openedFrom() const { return m_openedFrom; }

    const QList<RichTextWidget *> &projectRows() const { return _richTextProjectWidgets; }
    const QList<RichTextWidget *> &clientRows() const { return _richTextClientWidgets; }
    int currentTab() const;
    void setCurrentTab(int index);
    ImagePageView *carousel() const { return m_carousel; }
    ParagraphWidget *descriptionText() const { return m_description; }
    QLabel *showMoreLink() const { return m_showMore; }
    QLabel *downloadCaption() const { return m_caption; }
    ImageButton *appStoreBadge() const { return m_appStore; }
    ImageButton *playStoreBadge() const { return m_playStore; }
    VideoTile *videoTile() const { return m_videoTile; }
    QToolButton *backButton() const { return m_back; }
    // The right end of the top bar, where features hosted by the page put their buttons.
    QHBoxLayout *topBarActions() const { return m_barActions; }
    DescriptionText currentDescription() const { return m_descriptionText; }

    void openVideo();
    void openDescription();
    void close();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _initializeRichTextWidgets();
    QWidget *buildImageSection();
    QWidget *_buildDescriptionSection();
    void updateDescription();
    void placeBand();

    Project m_project;
    QPointer<AppRoute> m_router;
    std::shared_ptr<ImageSource> m_images;
    int m_carouselPeriodMs;
    QRect m_openedFrom;
    QPointer<QWidget> m_videoScreen; // the video screen while it is open

    QList<RichTextWidget *> _richTextProjectWidgets;
    QList<RichTextWidget *> _richTextClientWidgets;
    DetailsTabBar *_tabController = nullptr;
    QStackedWidget *m_tabPages = nullptr;
    QToolButton *m_back = nullptr;
    QHBoxLayout *m_barActions = nullptr;
    QScrollArea *m_scroll = nullptr;
    ImagePageView *m_carousel = nullptr;

    QWidget *m_band = nullptr;
    QWidget *m_darkPanel = nullptr;
    QWidget *m_lowerPanel = nullptr;
    QLabel *m_descriptionTitle = nullptr;
    ParagraphWidget *m_description = nullptr;
    QLabel *m_showMore = nullptr;
    VideoTile *m_videoTile = nullptr;
    QLabel *m_caption = nullptr;
    QWidget *m_badges = nullptr;
    ImageButton *m_appStore = nullptr;
    ImageButton *m_playStore = nullptr;
    DescriptionText m_descriptionText;
};

// Opens the details page for a card's project, growing out of the card's rectangle
// (window coordinates); closing shrinks it back into it.
ProjectDetailsPage *openProjectDetails(AppRoute &router, const Project &project,
    const QRect &cardRectInWindow, std::shared_ptr<ImageSource> imageSource = {});

} // namespace vellora
