/*
 * Paints one slide and hosts the video player when the slide has one. setSlide stores the slide
 * and asks for a repaint; paintEvent takes the layout from boxesFor and draws whatever pictures
 * SlideImages has, and a picture arriving later triggers another repaint. prepare uses the same
 * boxes ahead of time, so the sizes it asks for match those asked for in painting. syncVideo alone
 * makes and deletes the player, and runs whenever the slide, the visibility or the playing flag
 * changes.
 */
#include "feature/presenter/slide_view.h"

#include "core/text_utils.h"
#include "feature/presenter/slide_images.h"
#include "media/video_player_screen.h"
#include "widgets/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolButton>

namespace vellora {

namespace {

QColor slideBackground()
{
    return Theme::dark();
}

QColor pictureWell()
{
    // White at alpha 18 of 255, about 7 %, so the well is a little lighter than the slide behind
    // it.
    return QColor(255, 255, 255, 18);
}

QColor secondaryText()
{
    return QColor(0xB8, 0xBE, 0xC8);
}

// Lays text out in box and draws at most maxLines lines, the last one cut with an
// ellipsis when more would follow. Returns the height used.
qreal drawLines(QPainter &painter, const QString &text, const QFont &font, const QRectF &box,
    int maxLines, const QColor &color)
{
    if (text.isEmpty() || maxLines <= 0 || box.width() <= 0)
        return 0;
    const QFontMetricsF metrics(font);
    const qreal lineHeight = metrics.lineSpacing();
    // Whole lines only: a box 100 high with a line spacing of 30 holds 3 lines, even when maxLines
    // is 7. A box too low for one line draws nothing and uses no height.
    const int fitting = qMin(maxLines, int(box.height() / lineHeight));
    if (fitting <= 0)
        return 0;
    QString flat = text;
    // QTextLayout does not break lines at a newline character; it does at a line separator.
    flat.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    qreal y = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(box.width());
        line.setPosition(QPointF(0, y));
        y += lineHeight;
        lines.append(line);
        // One line beyond those that fit is enough to know that text is left over, so a long
        // description is not laid out to its end.
        if (lines.size() > fitting)
            break;
    }
    layout.endLayout();
    painter.setPen(color);
    painter.setFont(font);
    const int shown = qMin(int(lines.size()), fitting);
    for (int i = 0; i < shown; ++i) {
        const QTextLine &line = lines.at(i);
        const QPointF at(box.left(), box.top() + i * lineHeight);
        if (i == shown - 1 && lines.size() > fitting) {
            // The last visible line is drawn from all the remaining text, not just its own words,
            // so that it overflows the width and gets its ellipsis. Separators become spaces to
            // keep it on one line.
            const QString rest = flat.mid(line.textStart()).replace(QChar::LineSeparator, u' ');
            painter.drawText(QRectF(at, QSizeF(box.width(), lineHeight)), Qt::AlignLeft,
                metrics.elidedText(rest, Qt::ElideRight, box.width()));
        } else {
            // draw adds the line's own position to the point it is given; taking y off again
            // avoids counting the offset twice.
            line.draw(&painter, at - QPointF(0, line.position().y()));
        }
    }
    return shown * lineHeight;
}

} // namespace

SlideView::SlideView(SlideImages *images, QWidget *parent)
    : QWidget(parent)
    , m_images(images)
{
    setObjectName(QStringLiteral("slideView"));
    // Qt no longer clears the background before painting, so paintEvent has to cover the whole
    // widget itself. Without focus here, keys stay with the window that steps the show.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    connect(images, &SlideImages::imageArrived, this, &SlideView::onImageArrived);
}

SlideView::~SlideView() = default;

// Works from the size alone, so that painting, preparing and placing the video agree. For a
// project at 1920x1080 the margin is 54, the picture 942x972, and the column beside it starts at
// 1050 and is 816 wide, with a logo of 180 and text from y = 261 to 1026.
SlideView::Boxes SlideView::boxesFor(Slide::Kind kind, QSizeF size)
{
    const qreal margin = qRound(qMin(size.width(), size.height()) * 0.05);
    const QRectF inner(margin, margin, size.width() - 2 * margin, size.height() - 2 * margin);
    Boxes boxes;
    if (kind == Slide::Kind::Project) {
        const qreal gap = margin;
        // Room beside the picture for text at a size a room can read.
        const qreal pictureWidth = qRound(inner.width() * 0.52);
        boxes.picture = QRectF(inner.topLeft(), QSizeF(pictureWidth, inner.height()));
        const QRectF column(boxes.picture.right() + gap, inner.top(),
            inner.right() - boxes.picture.right() - gap, inner.height());
        const qreal logo = qRound(qMin(column.width(), inner.height()) * 0.22);
        boxes.logo = QRectF(column.topLeft(), QSizeF(logo, logo));
        boxes.text = QRectF(column.left(), boxes.logo.bottom() + margin * 0.5, column.width(),
            column.bottom() - boxes.logo.bottom() - margin * 0.5);
        return boxes;
    }
    // The caption's text is half its box: 4 % of the screen's height, read across a room.
    const qreal captionHeight = qRound(qMax<qreal>(24, size.height() * 0.08));
    // At 1080 high the caption takes 86 and the picture above it about 864. The minimum of 24
    // keeps the caption usable in small previews.
    boxes.caption
        = QRectF(inner.left(), inner.bottom() - captionHeight, inner.width(), captionHeight);
    boxes.picture = QRectF(
        inner.left(), inner.top(), inner.width(), inner.height() - captionHeight - margin * 0.4);
    return boxes;
}

// Without a slide the view shows plain background. The player is brought in line before the
// repaint, because paintEvent draws a video slide differently when a player exists.
void SlideView::setSlide(std::optional<Slide> slide, DeckOptions options)
{
    m_slide = std::move(slide);
    m_options = options;
    syncVideo();
    update();
}

void SlideView::setPlaysVideo(bool plays)
{
    m_playsVideo = plays;
    syncVideo();
}

void SlideView::syncVideo()
{
    // A player is wanted only while the view is visible, so a video slide set before the window is
    // shown starts from showEvent.
    const bool wanted
        = m_playsVideo && m_slide && m_slide->kind == Slide::Kind::Video && isVisible();
    const QString address = wanted ? m_slide->project.galleryVideo : QString();
    // The same slide is set again when digits are typed or the windows are placed anew; keeping a
    // player that has this address lets the video run on instead of restarting.
    if (m_video && m_video->videoUrl() == address)
        return;
    delete m_video;
    if (!wanted)
        return;
    m_video = new VideoPlayerScreen(address, {}, nullptr, this);
    // The slide's keys step the show: the video takes none of them, and leaving the slide
    // ends it.
    m_video->setFocusPolicy(Qt::NoFocus);
    m_video->closeButton()->hide();
    // The player covers the box the poster would take; toAlignedRect rounds outwards to whole
    // pixels.
    m_video->setGeometry(boxesFor(Slide::Kind::Video, size()).picture.toAlignedRect());
    m_video->show();
}

void SlideView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_video)
        m_video->setGeometry(boxesFor(Slide::Kind::Video, size()).picture.toAlignedRect());
}

void SlideView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    syncVideo();
}

// Leaving the show hides the windows before their deferred deletion, so the player is removed here
// without waiting for that.
void SlideView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    syncVideo();
}

void SlideView::onImageArrived(const QString &address)
{
    // Every view hears of every picture; only one that belongs to this slide is worth a repaint.
    if (m_slide && (m_slide->picture == address || m_slide->project.featuredImage == address))
        update();
}

// The returned images are dropped on purpose: the call is made for the copies SlideImages keeps.
// The device size must be worked out just as in paintPicture, or painting would ask for another
// size. A 942x972 box at ratio 1.5 asks for 1413x1458.
void SlideView::prepare(const Slide &slide)
{
    const qreal ratio = devicePixelRatioF();
    const Boxes boxes = boxesFor(slide.kind, size());
    auto device = [ratio](const QRectF &box) { return (box.size() * ratio).toSize(); };
    m_images->fitted(slide.picture, device(boxes.picture));
    // Only opening slides show the logo, so the others do not ask for it.
    if (slide.kind == Slide::Kind::Project && !slide.project.featuredImage.isEmpty())
        m_images->covered(slide.project.featuredImage, device(boxes.logo));
}

// A picture still loading is not unavailable: it keeps its box, and the layout does not jump when
// it arrives. A failed one counts as available again once an image for it is there.
bool SlideView::isUnavailable(const QString &address) const
{
    return address.trimmed().isEmpty()
        || (m_images->hasFailed(address) && m_images->image(address).isNull());
}

// Complete means that nothing more is expected, not that every picture is present: empty addresses
// and failed loads count as settled. Asking for a picture that is not here can start loading it,
// so this check is not passive.
bool SlideView::isComplete() const
{
    if (!m_slide)
        return true;
    auto here = [this](const QString &address) {
        return address.isEmpty() || m_images->hasFailed(address)
            || !m_images->image(address).isNull();
    };
    if (!here(m_slide->picture))
        return false;
    // The logo matters on opening slides alone.
    return m_slide->kind != Slide::Kind::Project || here(m_slide->project.featuredImage);
}

void SlideView::paintPicture(
    QPainter &painter, const QString &address, const QRectF &box, bool cover)
{
    const qreal ratio = devicePixelRatioF();
    const QSize device = (box.size() * ratio).toSize();
    QImage image = cover ? m_images->covered(address, device) : m_images->fitted(address, device);
    QPainterPath clip;
    clip.addRoundedRect(box, 12, 12);
    // No image yet, or none to be had: the well holds the place until a repaint finds one.
    if (image.isNull()) {
        painter.fillPath(clip, pictureWell());
        return;
    }
    // Makes the painter treat the image as device pixels, so 1413 pixels at ratio 1.5 cover 942
    // units instead of being scaled up.
    image.setDevicePixelRatio(ratio);
    const QSizeF shown = QSizeF(image.size()) / ratio;
    // A fitted picture may be narrower or lower than its box, so it is centred, and the corners
    // are rounded on the picture's own edges rather than the box's.
    const QRectF target(box.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
    QPainterPath rounded;
    rounded.addRoundedRect(target, 12, 12);
    painter.save();
    painter.setClipPath(rounded);
    painter.drawImage(target.topLeft(), image);
    painter.restore();
}

// The height passed in is the view's own, so previews on the console shrink in proportion. At 1080
// the title is about 67 and the body about 39; below 200 the sizes stop shrinking.
QFont SlideView::textFont(TextRole role, qreal screenHeight)
{
    // Sized for the back of a meeting room: body text at 3.6 % of the screen's height
    // (29 px on an 800-px projector), above the 3.5 % that a room needs.
    const qreal height = qMax<qreal>(200, screenHeight);
    switch (role) {
    case TextRole::Title:
        return Theme::font(height * 0.062, 600);
    case TextRole::Client:
        return Theme::font(height * 0.044, 500);
    case TextRole::Body:
        return Theme::font(height * 0.036);
    case TextRole::Chip:
        return Theme::font(height * 0.036, 600);
    }
    return Theme::font(height * 0.036);
}

// y runs down the column: each block starts where the last ended and gets only the height left, so
// in a low box the later blocks lose lines first and then vanish. Needs a slide to be set.
void SlideView::paintProjectText(QPainter &painter, const QRectF &box)
{
    const Project &project = m_slide->project;
    // The spacing unit follows the height: 20 at 1080, and never under 8, which is reached at 432.
    const qreal unit = qMax<qreal>(8, height() / 54.0);
    qreal y = box.top();
    const QFont title = textFont(TextRole::Title, height());
    y += drawLines(painter, capitalize(project.projectName), title,
        QRectF(box.left(), y, box.width(), box.bottom() - y), 3, Qt::white);
    y += unit * 0.6;
    // Client name and status depend on the deck's options; blank values are skipped with their
    // spacing, so no gap shows where they would be.
    if (m_options.showClientName && !project.clientName.trimmed().isEmpty()) {
        y += drawLines(painter, capitalize(project.clientName),
            textFont(TextRole::Client, height()),
            QRectF(box.left(), y, box.width(), box.bottom() - y), 1, secondaryText());
    }
    QStringList facts;
    for (const QString &fact : { project.domain, project.category })
        if (!fact.trimmed().isEmpty())
            facts.append(fact.trimmed());
    if (!facts.isEmpty()) {
        y += unit * 0.3;
        y += drawLines(painter, facts.join(u"  ·  "_qs), textFont(TextRole::Body, height()),
            QRectF(box.left(), y, box.width(), box.bottom() - y), 2, secondaryText());
    }
    if (m_options.showStatus && !project.status.trimmed().isEmpty()) {
        y += unit * 0.6;
        const QFont chipFont = textFont(TextRole::Chip, height());
        const QString status = capitalize(project.status.trimmed());
        const QFontMetricsF metrics(chipFont);
        // The chip is 1.6 units wider than its text but no wider than the column, and the text may
        // use all but one unit. At 1080 that is 32 added and 20 held back, so the text is cut only
        // when the column limits the chip.
        const QRectF chip(box.left(), y,
            qMin(box.width(), metrics.horizontalAdvance(status) + unit * 1.6),
            metrics.height() + unit * 0.6);
        QPainterPath path;
        // A radius of half the height makes the ends full half circles.
        path.addRoundedRect(chip, chip.height() / 2, chip.height() / 2);
        painter.fillPath(path, Theme::selection());
        painter.setPen(Qt::white);
        painter.setFont(chipFont);
        painter.drawText(
            chip, Qt::AlignCenter, metrics.elidedText(status, Qt::ElideRight, chip.width() - unit));
        y = chip.bottom();
    }
    y += unit * 1.4;
    // The description comes last and takes what is left, at most seven lines.
    drawLines(painter, capitalize(project.description.trimmed()),
        textFont(TextRole::Body, height()), QRectF(box.left(), y, box.width(), box.bottom() - y), 7,
        QColor(0xE6, 0xE8, 0xEC));
}

void SlideView::paintCaption(QPainter &painter, const QRectF &box)
{
    const Project &project = m_slide->project;
    QString caption = capitalize(project.projectName);
    // The index counts from 0 over the whole gallery, and the opening slide has already shown the
    // first picture: with five screenshots, the first caption of this kind reads "Screenshot 2 of
    // 5" unless the second is blank.
    if (m_slide->kind == Slide::Kind::Screenshot)
        caption += QStringLiteral("  ·  Screenshot %1 of %2")
                       .arg(m_slide->screenshotIndex + 1)
                       .arg(project.galleryScreenshot.size());
    else if (m_slide->kind == Slide::Kind::Video)
        caption += QStringLiteral("  ·  Video");
    const QFont font = Theme::font(box.height() * 0.5, 500);
    painter.setFont(font);
    painter.setPen(secondaryText());
    painter.drawText(
        box, Qt::AlignCenter, QFontMetricsF(font).elidedText(caption, Qt::ElideRight, box.width()));
}

void SlideView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Has to come first and cover everything, since the widget is marked opaque and older pixels
    // would otherwise stay.
    painter.fillRect(rect(), slideBackground());
    if (!m_slide)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    Boxes boxes = boxesFor(m_slide->kind, size());
    // A picture that cannot come (not packed, and no network) leaves no empty box in front
    // of the audience: the slide is laid out as if the project had none.
    const bool noPicture = isUnavailable(m_slide->picture);
    if (m_slide->kind == Slide::Kind::Project) {
        const bool noLogo = isUnavailable(m_slide->project.featuredImage);
        if (noPicture) {
            const qreal left = boxes.picture.left();
            boxes.logo.moveLeft(left);
            // The text moves to the left margin but keeps its right edge: at 1920x1080 it runs
            // from 54 to 1866, 1812 wide instead of 816.
            boxes.text
                = QRectF(left, boxes.text.top(), boxes.text.right() - left, boxes.text.height());
        } else {
            paintPicture(painter, m_slide->picture, boxes.picture, false);
        }
        // setTop moves just the upper edge, so the text gains the logo's height: at 1920x1080 it
        // starts at 54 instead of 261.
        if (noLogo)
            boxes.text.setTop(boxes.logo.top());
        else
            paintPicture(painter, m_slide->project.featuredImage, boxes.logo, true);
        paintProjectText(painter, boxes.text);
        return;
    }
    // With a player in place neither the name nor the poster is painted, because the player covers
    // that box.
    if (noPicture && !(m_slide->kind == Slide::Kind::Video && m_video)) {
        // The project's name where its picture would be, rather than a grey well.
        painter.setFont(textFont(TextRole::Title, height()));
        painter.setPen(secondaryText());
        painter.drawText(boxes.picture, Qt::AlignCenter | Qt::TextWordWrap,
            capitalize(m_slide->project.projectName));
    } else if (!(m_slide->kind == Slide::Kind::Video && m_video)) {
        paintPicture(painter, m_slide->picture, boxes.picture, false);
    }
    if (m_slide->kind == Slide::Kind::Video && !m_video) {
        // The console's view of a video slide: the poster with a play mark.
        const QPointF centre = boxes.picture.center();
        // Sized by the shorter side, so the mark keeps its proportion on any view: in a box of
        // 1812x864 the radius is about 69.
        const qreal radius = qMin(boxes.picture.width(), boxes.picture.height()) * 0.08;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 140));
        painter.drawEllipse(centre, radius, radius);
        QPainterPath triangle;
        // The triangle reaches from 0.35 of the radius left of the centre to 0.55 right of it. Its
        // corners average to 0.05 left, so it looks centred in the circle.
        triangle.moveTo(centre + QPointF(-radius * 0.35, -radius * 0.5));
        triangle.lineTo(centre + QPointF(radius * 0.55, 0));
        triangle.lineTo(centre + QPointF(-radius * 0.35, radius * 0.5));
        triangle.closeSubpath();
        painter.fillPath(triangle, Qt::white);
    }
    paintCaption(painter, boxes.caption);
}

} // namespace vellora
