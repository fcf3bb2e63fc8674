/*
 * Paints made-up logos and app screens, and writes those that a list of organisations refers to
 * into a folder that lacks them. ensureSampleMedia walks the organisations and their projects,
 * hands each missing PNG name to logo or screenshot, and saves the image it gets back. Colours,
 * layouts and figures follow from the name, the platforms and the screenshot's position, not from
 * chance. The first failure ends the walk; files already written stay, and a later run passes over
 * them.
 */
#include "store/media_painter.h"

#include "store/media_library.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

namespace vellora::server::media_painter {

namespace {

// A palette that reads well with white text on top.
QColor colourFor(const QString &name)
{
    static const QColor palette[] = { QColor(0x1f, 0x6f, 0xeb), QColor(0x0f, 0x9d, 0x58),
        QColor(0xd9, 0x48, 0x2b), QColor(0x8e, 0x44, 0xad), QColor(0x00, 0x83, 0x8f),
        QColor(0xc2, 0x18, 0x5b), QColor(0x37, 0x47, 0x4f), QColor(0xef, 0x6c, 0x00),
        QColor(0x3f, 0x51, 0xb5), QColor(0x2e, 0x7d, 0x32) };
    // Not qHash: its seed changes between runs, and a project should keep its colour.
    std::size_t hash = 0;
    // The sum wraps on overflow, which is well defined for an unsigned type. For "AB" it is 65 *
    // 31 + 66 = 2081, and 2081 % 10 picks entry 1, the green; an empty name gets entry 0. Adding
    // or reordering entries gives existing names other colours.
    for (const QChar c : name)
        hash = hash * 31 + c.unicode();
    return palette[hash % (sizeof(palette) / sizeof(palette[0]))];
}

// Takes the first character of up to two words and passes over words that start with a symbol:
// "Acme & Sons" gives "AS". Skipping empty parts keeps at(0) valid when the name has double
// blanks.
QString initials(const QString &name)
{
    QString result;
    const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
    for (const QString &word : words) {
        if (word.at(0).isLetterOrNumber())
            result.append(word.at(0).toUpper());
        if (result.size() == 2)
            break;
    }
    return result.isEmpty() ? u"V"_qs : result;
}

QFont font(int pixelSize, QFont::Weight weight)
{
    QFont font(u"DejaVu Sans"_qs);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// One web or desktop entry settles it wherever it stands in the list, so Android plus Web is
// landscape. An empty list or only unknown platforms also gives false.
bool isPhoneApp(const ImportProject &project)
{
    bool phone = false;
    for (const QString &platform : project.platforms) {
        const QString lower = platform.toLower();
        if (lower == u"web"_qs || lower == u"desktop"_qs)
            return false;
        phone = phone || lower == u"android"_qs || lower == u"ios"_qs;
    }
    return phone;
}

// A radius of half the height makes the ends round. The painter is left without a pen, so text
// drawn next needs its pen set again.
void drawBar(QPainter &painter, const QRectF &rect, const QColor &colour)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
}

void drawCard(QPainter &painter, const QRectF &rect)
{
    painter.setPen(QPen(QColor(0xe3, 0xe6, 0xea), 2));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(rect, 18, 18);
}

} // namespace

QImage logo(const QString &name)
{
    QImage image(512, 512, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the corners outside the rounded square would show
    // them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = colourFor(name);
    QLinearGradient gradient(0, 0, 512, 512);
    gradient.setColorAt(0, base.lighter(125));
    gradient.setColorAt(1, base.darker(130));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(16, 16, 480, 480), 110, 110);
    painter.setBrush(QColor(255, 255, 255, 40));
    painter.drawEllipse(QPointF(400, 110), 150, 150);
    painter.setBrush(QColor(255, 255, 255, 25));
    painter.drawEllipse(QPointF(90, 430), 120, 120);
    painter.setPen(Qt::white);
    painter.setFont(font(200, QFont::Bold));
    painter.drawText(QRectF(16, 16, 480, 480), Qt::AlignCenter, initials(name));
    return image;
}

QImage screenshot(const ImportProject &project, int index)
{
    const bool phone = isPhoneApp(project);
    const QSize size = phone ? QSize(540, 960) : QSize(1280, 800);
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0xf4, 0xf6, 0xf8));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = colourFor(project.name);
    const qreal w = size.width();
    const qreal h = size.height();
    const qreal margin = phone ? 28 : 40;

    // Header with the app's name.
    const qreal header = phone ? 150 : 96;
    painter.fillRect(QRectF(0, 0, w, header), accent);
    painter.setPen(Qt::white);
    painter.setFont(font(phone ? 34 : 34, QFont::Bold));
    painter.drawText(QRectF(margin, phone ? 60 : 0, w - 2 * margin, phone ? 70 : header),
        Qt::AlignVCenter | Qt::AlignLeft, project.name);
    if (!phone) {
        for (int i = 0; i < 4; ++i)
            drawBar(painter, QRectF(w - 560 + i * 130, 40, 100, 16), QColor(255, 255, 255, 150));
    }

    const qreal top = header + margin;
    const qreal contentWidth = w - 2 * margin;
    // The position picks the layout, so the first three screenshots of a project differ and the
    // fourth is a dashboard again with other numbers.
    switch (index % 3) {
    case 0: { // dashboard: a figure card and a bar chart
        drawCard(painter, QRectF(margin, top, contentWidth, phone ? 220 : 200));
        painter.setPen(accent.darker(120));
        painter.setFont(font(phone ? 64 : 72, QFont::Bold));
        // The product is taken modulo 900 before 1200 is added: index 0 shows 1200, index 3 shows
        // 1200 + 1011 % 900 = 1311.
        painter.drawText(QRectF(margin + 30, top + 20, contentWidth - 60, 110),
            Qt::AlignLeft | Qt::AlignVCenter, QString::number(1200 + index * 337 % 900));
        drawBar(painter, QRectF(margin + 34, top + 150, contentWidth * 0.4, 18),
            QColor(0xc5, 0xcb, 0xd3));
        const qreal chartTop = top + (phone ? 250 : 230);
        const QRectF chart(margin, chartTop, contentWidth, h - chartTop - margin);
        drawCard(painter, chart);
        const int bars = phone ? 7 : 12;
        // Leaves 30 pixels free at each side. In landscape a slot is (1200 - 60) / 12 = 95 wide,
        // of which the bar takes 57 with 19 on either side.
        const qreal slot = (chart.width() - 60) / bars;
        for (int i = 0; i < bars; ++i) {
            // Heights run from 0.25 to 0.88 of the room. As 37 and 10 share no factor, ten
            // neighbouring bars all differ: with index 0 and a name of 4 characters the first
            // three get 0.53, 0.32 and 0.81.
            const qreal fraction
                = 0.25 + 0.7 * ((i * 37 + index * 11 + project.name.size()) % 10) / 10.0;
            const qreal barHeight = (chart.height() - 80) * fraction;
            painter.setPen(Qt::NoPen);
            painter.setBrush(i % 3 == 0 ? accent : accent.lighter(150));
            painter.drawRoundedRect(QRectF(chart.left() + 30 + i * slot + slot * 0.2,
                                        chart.bottom() - 40 - barHeight, slot * 0.6, barHeight),
                8, 8);
        }
        break;
    }
    case 1: { // a list of rows with avatars
        const qreal rowHeight = phone ? 120 : 96;
        qreal y = top;
        // Draws whole rows only: in landscape y starts at 136 and steps by 112, and the row at 584
        // is the last to end above 760, which makes five.
        for (int row = 0; y + rowHeight <= h - margin; ++row, y += rowHeight + 16) {
            drawCard(painter, QRectF(margin, y, contentWidth, rowHeight));
            // drawCard left its outline pen set, which would otherwise ring the avatar.
            painter.setPen(Qt::NoPen);
            painter.setBrush(row % 2 ? accent.lighter(140) : accent);
            painter.drawEllipse(QRectF(margin + 24, y + rowHeight / 2 - 28, 56, 56));
            drawBar(painter, QRectF(margin + 104, y + rowHeight / 2 - 22, contentWidth * 0.45, 16),
                QColor(0x5f, 0x6b, 0x7a));
            drawBar(painter,
                QRectF(margin + 104, y + rowHeight / 2 + 10, contentWidth * (0.2 + row % 3 * 0.08),
                    12),
                QColor(0xc5, 0xcb, 0xd3));
        }
        break;
    }
    default: { // a detail view with a picture, text lines and a button
        const qreal pictureHeight = phone ? 320 : 330;
        QLinearGradient picture(margin, top, margin + contentWidth, top + pictureHeight);
        picture.setColorAt(0, accent.lighter(160));
        picture.setColorAt(1, accent);
        painter.setPen(Qt::NoPen);
        painter.setBrush(picture);
        painter.drawRoundedRect(QRectF(margin, top, contentWidth, pictureHeight), 18, 18);
        qreal y = top + pictureHeight + 36;
        for (int line = 0; line < 5; ++line, y += 34)
            drawBar(painter, QRectF(margin, y, contentWidth * (line == 4 ? 0.55 : 0.92), 16),
                QColor(0xc5, 0xcb, 0xd3));
        // In landscape the last text line ends at 654 and the button starts at 680, so a sixth
        // line would run into it.
        const QRectF button(margin, h - margin - 80, phone ? contentWidth : 320, 72);
        painter.setBrush(accent);
        painter.drawRoundedRect(button, 36, 36);
        painter.setPen(Qt::white);
        painter.setFont(font(28, QFont::DemiBold));
        painter.drawText(button, Qt::AlignCenter, u"Continue"_qs);
        break;
    }
    }
    return image;
}

std::expected<int, QString> ensureSampleMedia(
    const QList<ImportOrganization> &organizations, const QString &directory)
{
    if (!QDir().mkpath(directory))
        return std::unexpected(u"cannot make the folder "_qs + directory);
    const QDir folder(directory);
    int made = 0;
    // The name check comes first so that a web address is never joined to the folder. Since
    // existing files are left alone, a PNG name used by two projects is drawn once, for the first
    // of them.
    const auto missing = [&](const QString &name) {
        return MediaLibrary::isMediaName(name) && !QFile::exists(folder.filePath(name));
    };
    const auto save
        = [&](const QImage &image, const QString &name) -> std::expected<void, QString> {
        // QSaveFile puts the file in place only at commit. A half-written PNG under the final name
        // would count as present on the next run and never be drawn again.
        QSaveFile file(folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
            return std::unexpected(u"cannot write "_qs + folder.filePath(name));
        ++made;
        return {};
    };

    for (const ImportOrganization &organization : organizations) {
        // save writes PNG data whatever the name says, so names with other endings are left alone,
        // ".PNG" in capitals included.
        if (organization.logo.endsWith(u".png"_qs) && missing(organization.logo)) {
            if (auto saved = save(logo(organization.name), organization.logo); !saved)
                return std::unexpected(saved.error());
        }
        for (const ImportProject &project : organization.projects) {
            if (project.logo.endsWith(u".png"_qs) && missing(project.logo)) {
                if (auto saved = save(logo(project.name), project.logo); !saved)
                    return std::unexpected(saved.error());
            }
            for (qsizetype i = 0; i < project.screenshots.size(); ++i) {
                const QString &name = project.screenshots.at(i);
                if (name.endsWith(u".png"_qs) && missing(name)) {
                    // The index counts every entry of the list, drawn or not, so the layout does
                    // not depend on which files were missing.
                    if (auto saved = save(screenshot(project, int(i)), name); !saved)
                        return std::unexpected(saved.error());
                }
            }
            const QString video = u":/sample/sample-video.mp4"_qs;
            // Without the built-in resource a missing video is passed over and is no error.
            if (!project.video.isEmpty() && missing(project.video) && QFile::exists(video)) {
                if (!QFile::copy(video, folder.filePath(project.video)))
                    return std::unexpected(u"cannot write "_qs + folder.filePath(project.video));
                // Resource files come out read-only; the folder is the server's own.
                QFile::setPermissions(folder.filePath(project.video),
                    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
                ++made;
            }
        }
    }
    return made;
}

} // namespace vellora::server::media_painter
