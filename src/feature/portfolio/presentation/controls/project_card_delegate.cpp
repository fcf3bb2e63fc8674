#include "feature/portfolio/presentation/controls/project_card_delegate.h"

#include "core/screen_util.h"
#include "core/text_utils.h"
#include "feature/portfolio/presentation/controls/control_icons.h"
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

QPainterPath topRounded(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(rect, radius, radius);
    path.addRect(rect.adjusted(0, rect.height() / 2, 0, 0));
    return path.simplified();
}

QPainterPath bottomRounded(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(rect, radius, radius);
    path.addRect(rect.adjusted(0, 0, 0, -rect.height() / 2));
    return path.simplified();
}

} // namespace

CardGeometry CardGeometry::of(const QRectF &card)
{
    CardGeometry g;
    g.card = card;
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
    return ImageRequest { QUrl(project.featuredImage),
        QSize(qMax(1, qRound(image.width() * dpr)), qMax(1, qRound(image.height() * dpr))),
        ImageFit::Cover, CachePolicy::DiskCache };
}

ProjectCardDelegate::ImageState ProjectCardDelegate::imageState(const ImageRequest &request) const
{
    const QString key = ImageLoader::cacheKey(request);
    if (m_failed.contains(key) || request.url.isEmpty())
        return ImageState::Failed;
    if (m_pixmaps.contains(key) || m_images.cached(request))
        return ImageState::Ready;
    return ImageState::Loading;
}

void ProjectCardDelegate::keepLoadsOnly(const QSet<QString> &visibleKeys)
{
    for (auto it = m_loads.begin(); it != m_loads.end();) {
        if (visibleKeys.contains(it.key())) {
            ++it;
            continue;
        }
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
    if (m_failed.contains(key))
        return nullptr;
    if (const auto decoded = m_images.cached(request)) {
        // Round the top corners once, so that painting is a plain copy.
        QImage rounded(decoded->size(), QImage::Format_ARGB32_Premultiplied);
        rounded.fill(Qt::transparent);
        {
            QPainter painter(&rounded);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(*decoded);
            painter.drawPath(
                topRounded(QRectF(QPointF(0, 0), QSizeF(decoded->size())), r(20) * dpr));
        }
        auto *pixmap = new QPixmap(QPixmap::fromImage(std::move(rounded)));
        pixmap->setDevicePixelRatio(dpr);
        m_pixmaps.insert(key, pixmap);
        return m_pixmaps.object(key);
    }
    Q_UNUSED(logical)
    if (!m_loads.contains(key)) {
        auto *self = const_cast<ProjectCardDelegate *>(this);
        const ImageLoader::Ticket ticket
            = m_images.load(request, self, [self, key](const ImageResult &result) {
                  self->m_loads.remove(key);
                  if (!result.ok())
                      self->m_failed.insert(key);
                  emit self->imageChanged(key);
              });
        m_loads.insert(key, Load { ticket });
    }
    return nullptr;
}

const ProjectCardDelegate::Texts &ProjectCardDelegate::texts(
    const Project &project, int row, const QRectF &textRect) const
{
    const quint64 cacheKey = (quint64(quint32(row)) << 32) | quint32(qRound(textRect.width() * 4));
    if (const Texts *known = m_texts.object(cacheKey))
        return *known;

    auto *made = new Texts;
    const int width = qMax(1, int(textRect.width()));
    const QFontMetricsF nameMetrics(ProjectCardStyle::nameFont());
    made->name = nameMetrics.elidedText(capitalize(project.projectName), Qt::ElideRight, width);

    QString description = capitalize(project.description);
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
        line.setLineWidth(width);
        const bool last = i == ProjectCardStyle::descriptionLines - 1;
        const int end = line.textStart() + line.textLength();
        if (last && end < description.size()) {
            QString rest = description.mid(line.textStart());
            rest.replace(QChar::LineSeparator, u' ');
            made->description.append(descriptionMetrics.elidedText(rest, Qt::ElideRight, width));
        } else {
            made->description.append(
                description.mid(line.textStart(), line.textLength()).trimmed());
        }
    }
    layout.endLayout();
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
    const QPixmap *pixmap
        = request.url.isEmpty() ? nullptr : image(request, key, g.image.size(), dpr);
    if (pixmap) {
        painter.drawPixmap(g.image.topLeft(), *pixmap);
    } else if (request.url.isEmpty() || m_failed.contains(key)) {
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
    painter.drawPath(bottomRounded(g.body, qMin(20.0, g.body.height() / 2)));

    const Texts &laidOut = texts(project, row, g.text);
    const QFontMetricsF nameMetrics(ProjectCardStyle::nameFont());
    const QFontMetricsF descriptionMetrics(ProjectCardStyle::descriptionFont());
    const double blockHeight
        = nameMetrics.height() + descriptionMetrics.height() * double(laidOut.description.size());
    double y = g.text.top() + qMax(0.0, (g.text.height() - blockHeight) / 2);
    painter.setPen(Qt::black);
    painter.setFont(ProjectCardStyle::nameFont());
    painter.drawText(QPointF(g.text.left(), y + nameMetrics.ascent()), laidOut.name);
    y += nameMetrics.height();
    painter.setFont(ProjectCardStyle::descriptionFont());
    for (const QString &line : laidOut.description) {
        painter.drawText(QPointF(g.text.left(), y + descriptionMetrics.ascent()), line);
        y += descriptionMetrics.height();
    }

    paintHeart(painter, g.heart, project.isFavorite,
        project.isFavorite ? ProjectCardStyle::heartRed() : QColor(Qt::black));
    painter.restore();
}

void ProjectCardDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const ProjectListModel *>(index.model());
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
