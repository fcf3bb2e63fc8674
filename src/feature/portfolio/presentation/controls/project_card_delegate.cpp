/*
 * Paints one project card at a time: a picture on top, a white box with name and description
 * below, a heart and, where asked for, an offline mark. paintCard splits the card's rectangle with
 * CardGeometry::of, then gets the picture from image and the lines from texts, both of which keep
 * what they made for the next repaint. A picture that is not there yet starts a load and leaves a
 * spinner; the end of the load emits imageChanged, and the repaint finds the outcome. Texts are
 * found by row and width alone, so clearTextCache must follow any change of the rows' content.
 */
#include "feature/portfolio/presentation/controls/project_card_delegate.h"

#include "core/screen_util.h"
#include "core/text_utils.h"
#include "feature/portfolio/presentation/controls/control_icons.h"
#include "feature/portfolio/presentation/controls/offline_toggle.h"
#include "feature/portfolio/presentation/controls/project_list_model.h"
#include "widgets/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace vellora {

namespace ProjectCardStyle {
QFont nameFont()
{
    return Theme::font(20, 700);
}
QFont descriptionFont()
{
    return Theme::font(12, 400);
}
QFont emptyTextFont()
{
    return Theme::font(16, 400);
}
QColor background()
{
    return QColor(0x30, 0x30, 0x30);
}
QColor heartRed()
{
    return QColor(0xF4, 0x43, 0x36);
}
} // namespace ProjectCardStyle

namespace {

constexpr double textInset = 12;

// A rectangle with only its top (or bottom) corners rounded, drawn directly: this runs
// for every card of every frame.
QPainterPath halfRounded(const QRectF &rect, double radius, bool top)
{
    // Half the shorter side is the limit, so that the two arcs cannot overlap: a radius of 20 on a
    // box of 300 by 30 becomes 15.
    const double r = qMax(0.0, qMin(radius, qMin(rect.width(), rect.height()) / 2));
    const double d = 2 * r;
    QPainterPath path;
    if (top) {
        path.moveTo(rect.left(), rect.bottom());
        path.lineTo(rect.left(), rect.top() + r);
        // Qt counts angles counter-clockwise from three o'clock, so 180 with a sweep of -90 runs
        // clockwise from the left edge to the top. Each arc starts where the line before it ended;
        // otherwise arcTo would add a joining line.
        path.arcTo(QRectF(rect.left(), rect.top(), d, d), 180, -90);
        path.lineTo(rect.right() - r, rect.top());
        path.arcTo(QRectF(rect.right() - d, rect.top(), d, d), 90, -90);
        path.lineTo(rect.right(), rect.bottom());
    } else {
        path.moveTo(rect.left(), rect.top());
        path.lineTo(rect.right(), rect.top());
        path.lineTo(rect.right(), rect.bottom() - r);
        path.arcTo(QRectF(rect.right() - d, rect.bottom() - d, d, d), 0, -90);
        path.lineTo(rect.left() + r, rect.bottom());
        path.arcTo(QRectF(rect.left(), rect.bottom() - d, d, d), 270, -90);
    }
    path.closeSubpath();
    return path;
}

} // namespace

// Painting and hit testing both go through here, so they agree as long as they pass the same
// rectangle. For a card of 300 by 280 at the origin the picture is 180 high and the body 100; a
// share is 60 wide, the text runs from x 12 to 240, and the heart is centred at (270, 230).
CardGeometry CardGeometry::of(const QRectF &card)
{
    CardGeometry g;
    g.card = card;
    // A card lower than the picture gives it all its height and leaves a body of height 0, not a
    // negative one.
    const double imageHeight = qMin(ProjectCardStyle::imageHeight, card.height());
    g.image = QRectF(card.left(), card.top(), card.width(), imageHeight);
    g.body = QRectF(card.left(), g.image.bottom(), card.width(), card.height() - imageHeight);
    const double share = g.body.width() / 5;
    g.text
        = QRectF(g.body.left() + textInset, g.body.top(), 4 * share - textInset, g.body.height());
    const double side = sp(50);
    const QPointF heartCentre(g.body.left() + 4.5 * share, g.body.center().y());
    g.heartArea = QRectF(heartCentre.x() - side / 2, heartCentre.y() - side / 2, side, side);
    g.heart = QRectF(heartCentre.x() - ProjectCardStyle::heartSize / 2,
        heartCentre.y() - ProjectCardStyle::heartSize / 2, ProjectCardStyle::heartSize,
        ProjectCardStyle::heartSize);
    return g;
}

ProjectCardDelegate::ProjectCardDelegate(ImageLoader &images, QObject *parent)
    : QAbstractItemDelegate(parent)
    , m_images(images)
{
    m_pixmaps.setMaxCost(128); // cards' worth of ready-to-draw images
    m_texts.setMaxCost(4096);
}

ImageRequest ProjectCardDelegate::imageRequest(
    const Project &project, const QRectF &card, qreal dpr) const
{
    const QRectF image = CardGeometry::of(card).image;
    // The size is in device pixels: a picture 300 wide at a ratio of 1.5 asks for 450 by 270. The
    // lower bound of 1 covers a card that has no size yet.
    return ImageRequest { QUrl(project.featuredImage),
        QSize(qMax(1, qRound(image.width() * dpr)), qMax(1, qRound(image.height() * dpr))),
        ImageFit::Cover, CachePolicy::DiskCache };
}

ProjectCardDelegate::ImageState ProjectCardDelegate::imageState(const ImageRequest &request) const
{
    const QString key = ImageLoader::cacheKey(request);
    // Tested before the failures, so a picture the loader holds by now counts as ready even if an
    // earlier load failed.
    if (m_pixmaps.contains(key) || (!request.url.isEmpty() && m_images.cached(request)))
        return ImageState::Ready;
    if (m_failed.contains(key) || request.url.isEmpty())
        return ImageState::Failed;
    // This only means neither ready nor failed; the load itself starts when the card is painted.
    return ImageState::Loading;
}

void ProjectCardDelegate::keepLoadsOnly(const QSet<QString> &visibleKeys)
{
    for (auto it = m_loads.begin(); it != m_loads.end();) {
        if (visibleKeys.contains(it.key())) {
            ++it;
            continue;
        }
        // A cancelled load is not recorded as failed, so painting the card again starts a new one.
        m_images.cancel(it->ticket);
        it = m_loads.erase(it);
    }
}

void ProjectCardDelegate::forgetFailures()
{
    m_failed.clear();
}

const QPixmap *ProjectCardDelegate::image(
    const ImageRequest &request, const QString &key, QSizeF logical, qreal dpr) const
{
    if (const QPixmap *ready = m_pixmaps.object(key))
        return ready;
    const auto decoded = m_images.cached(request);
    // Without this stop, the repaint that follows a failure would start the same load again, and
    // so on without end. forgetFailures lifts it.
    if (!decoded && m_failed.contains(key))
        return nullptr;
    if (decoded) {
        // Round the top corners once, so that painting is a plain copy.
        QImage rounded(decoded->size(), QImage::Format_ARGB32_Premultiplied);
        rounded.fill(Qt::transparent);
        {
            QPainter painter(&rounded);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            // The picture serves as a texture brush, so filling the path cuts it to shape with
            // smooth corners.
            painter.setBrush(*decoded);
            painter.drawPath(
                halfRounded(QRectF(QPointF(0, 0), QSizeF(decoded->size())), r(20) * dpr, true));
        }
        auto *pixmap = new QPixmap(QPixmap::fromImage(std::move(rounded)));
        // With the ratio set, a pixmap 600 pixels wide at ratio 2 is drawn 300 wide, and paintCard
        // can place it by its corner alone.
        pixmap->setDevicePixelRatio(dpr);
        m_pixmaps.insert(key, pixmap);
        // The cache owns the pixmap and may drop it at a later insert, so callers use the pointer
        // at once and do not keep it.
        return m_pixmaps.object(key);
    }
    Q_UNUSED(logical)
    if (!m_loads.contains(key)) {
        auto *self = const_cast<ProjectCardDelegate *>(this);
        const ImageLoader::Ticket ticket
            = m_images.load(request, self, [self, key](const ImageResult &result) {
                  // The entry goes and the failure is noted before the signal, so whoever reacts
                  // to it already sees the final state.
                  self->m_loads.remove(key);
                  if (!result.ok())
                      self->m_failed.insert(key);
                  emit self->imageChanged(key);
              });
        // While this entry stands, repaints such as the spinner's do not ask for the same picture
        // twice.
        m_loads.insert(key, Load { ticket });
    }
    return nullptr;
}

const ProjectCardDelegate::Texts &ProjectCardDelegate::texts(
    const Project &project, int row, const QRectF &textRect) const
{
    // The row fills the upper 32 bits and the width in quarter pixels the lower: row 3 at width
    // 228.25 gives 3 and 913. The project is not part of the key.
    const quint64 cacheKey = (quint64(quint32(row)) << 32) | quint32(qRound(textRect.width() * 4));
    if (const Texts *known = m_texts.object(cacheKey))
        return *known;

    auto *made = new Texts;
    const int width = qMax(1, int(textRect.width()));
    const QFontMetricsF nameMetrics(ProjectCardStyle::nameFont());
    const auto prepared = [](const QString &text, const QFont &font) {
        QStaticText staticText(text);
        staticText.setTextFormat(Qt::PlainText);
        staticText.setPerformanceHint(QStaticText::AggressiveCaching);
        // The font must be the one paintCard sets before drawing, or QStaticText lays the text out
        // again.
        staticText.prepare(QTransform(), font);
        return staticText;
    };
    made->name
        = prepared(nameMetrics.elidedText(capitalize(project.projectName), Qt::ElideRight, width),
            ProjectCardStyle::nameFont());

    QString description = capitalize(project.description);
    // QTextLayout does not break a line at a newline character, but it does at a line separator.
    description.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(description, ProjectCardStyle::descriptionFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetricsF descriptionMetrics(ProjectCardStyle::descriptionFont());
    layout.beginLayout();
    for (int i = 0; i < ProjectCardStyle::descriptionLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before textLength is read, because it decides where the line
        // ends.
        line.setLineWidth(width);
        const bool last = i == ProjectCardStyle::descriptionLines - 1;
        const int end = line.textStart() + line.textLength();
        // Text left over after the third line is joined to that line and elided, so the cut shows
        // as an ellipsis. If the third line starts at character 90 of 200, everything from 90 on
        // goes into the elision.
        if (last && end < description.size()) {
            QString rest = description.mid(line.textStart());
            rest.replace(QChar::LineSeparator, u' ');
            made->description.append(
                prepared(descriptionMetrics.elidedText(rest, Qt::ElideRight, width),
                    ProjectCardStyle::descriptionFont()));
        } else {
            // Trimming drops the space or separator at which the line was broken.
            made->description.append(
                prepared(description.mid(line.textStart(), line.textLength()).trimmed(),
                    ProjectCardStyle::descriptionFont()));
        }
    }
    layout.endLayout();
    // The cache takes ownership. An entry has the default cost of 1, far below the limit, so the
    // returned reference outlives this insert.
    m_texts.insert(cacheKey, made);
    return *made;
}

void ProjectCardDelegate::paintCard(
    QPainter &painter, const QRectF &card, const Project &project, int row, qreal dpr) const
{
    const CardGeometry g = CardGeometry::of(card);
    painter.save();

    const ImageRequest request = imageRequest(project, card, dpr);
    const QString key = ImageLoader::cacheKey(request);
    // An empty address never reaches image, so it starts no load and falls through to the error
    // icon.
    const QPixmap *pixmap
        = request.url.isEmpty() ? nullptr : image(request, key, g.image.size(), dpr);
    if (pixmap) {
        painter.drawPixmap(g.image.topLeft(), *pixmap);
    } else if (request.url.isEmpty() || m_failed.contains(key)) {
        // No image, or it failed: the error icon in its place.
        const double side = qMin(180.0, g.image.height());
        paintErrorOutline(painter,
            QRectF(g.image.center().x() - side / 2, g.image.center().y() - side / 2, side, side),
            Qt::white);
    } else {
        const QRectF spinner(g.image.center().x() - 18, g.image.center().y() - 18, 36, 36);
        paintSpinner(painter, spinner, m_spinnerTurn, Qt::white);
    }

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(halfRounded(g.body, 20, false));

    const Texts &laidOut = texts(project, row, g.text);
    const QFontMetricsF nameMetrics(ProjectCardStyle::nameFont());
    const QFontMetricsF descriptionMetrics(ProjectCardStyle::descriptionFont());
    const double blockHeight
        = nameMetrics.height() + descriptionMetrics.height() * double(laidOut.description.size());
    // Name and lines are centred as one block, or start at the top if they are too high. A block
    // of 69 in a body of 100 starts 15.5 down.
    double y = g.text.top() + qMax(0.0, (g.text.height() - blockHeight) / 2);
    painter.setPen(Qt::black);
    painter.setFont(ProjectCardStyle::nameFont());
    // drawStaticText takes the top left corner rather than the baseline, so y moves on by whole
    // line heights.
    painter.drawStaticText(QPointF(g.text.left(), y), laidOut.name);
    y += nameMetrics.height();
    painter.setFont(ProjectCardStyle::descriptionFont());
    for (const QStaticText &line : laidOut.description) {
        painter.drawStaticText(QPointF(g.text.left(), y), line);
        y += descriptionMetrics.height();
    }

    paintHeart(painter, g.heart, project.isFavorite,
        project.isFavorite ? ProjectCardStyle::heartRed() : QColor(Qt::black));
    if (m_isOffline && m_isOffline(project)) {
        // A small mark in the picture's top-left corner, clear of the rounded edge.
        const double side = 26;
        OfflineToggle::paintMark(
            painter, QRectF(g.image.left() + 12, g.image.top() + 12, side, side));
    }
    painter.restore();
}

void ProjectCardDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const ProjectListModel *>(index.model());
    // Rows of another kind of model hold no Project to draw, so nothing is painted for them.
    if (!model)
        return;
    paintCard(*painter, QRectF(option.rect), model->project(index.row()), index.row(),
        painter->device()->devicePixelRatioF());
}

QSize ProjectCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return option.rect.size();
}

} // namespace vellora
