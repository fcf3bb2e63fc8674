/*
 * Draws reduced copies of logos and screenshots into the folder that holds the sources. For each
 * source and size, ensure works out the two possible file names, keeps a copy that is still
 * current, and otherwise scales the picture, encodes it and writes the smaller result. The files
 * and their modification times are the only memory between runs. The names that come out are split
 * into all current copies and those just written, as MediaRepository::nameVariants takes them.
 */
#include "store/media_variants.h"

#include "store/media_library.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>
#include <span>

namespace vellora::server::media_variants {

namespace {

// The tag becomes part of the file name, so after a change to one, copies already in the folder
// are no longer found.
QString tag(Size size)
{
    switch (size) {
    case Size::Thumbnail:
        return u"h220"_qs;
    case Size::Thumbnail2x:
        return u"h440"_qs;
    case Size::Full:
        return u"full"_qs;
    case Size::Logo:
        return u"s64"_qs;
    case Size::Logo2x:
        return u"s128"_qs;
    }
    return {};
}

constexpr Size screenshotSizes[] = { Size::Thumbnail, Size::Thumbnail2x, Size::Full };
constexpr Size logoSizes[] = { Size::Logo, Size::Logo2x };

// Never larger than the source: a variant only ever saves bytes.
QImage scaled(const QImage &source, Size size)
{
    const QSize from = source.size();
    QSize to = from;
    switch (size) {
    case Size::Thumbnail:
    case Size::Thumbnail2x: {
        const int height = size == Size::Thumbnail ? 220 : 440;
        // A 1080x2400 phone screen becomes 99x220, or 198x440 for the 2x copy. The lower bound of
        // 1 keeps a very narrow picture from being rounded to no width at all.
        if (from.height() > height)
            to = QSize(std::max(1, qRound(double(from.width()) * height / from.height())), height);
        break;
    }
    case Size::Full:
        // The longer side is brought to 1600, so 3200x1800 becomes 1600x900.
        if (std::max(from.width(), from.height()) > 1600)
            to = from.scaled(1600, 1600, Qt::KeepAspectRatio);
        break;
    case Size::Logo:
    case Size::Logo2x: {
        const int side = size == Size::Logo ? 64 : 128;
        // Expanding fits the shorter side to the limit and lets the longer one exceed it: 512x256
        // becomes 128x64 for the 64 px logo.
        if (std::min(from.width(), from.height()) > side)
            to = from.scaled(side, side, Qt::KeepAspectRatioByExpanding);
        break;
    }
    }
    // The proportions are already settled in the target size, so the scaling may ignore them and
    // hit it exactly. An unchanged size returns the source without resampling.
    return to == from ? source : source.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// An alpha channel alone does not count: many opaque pictures have one, and they may still become
// JPEG. The conversion gives 32-bit pixels whatever the source format, which the cast to QRgb
// needs.
bool hasTransparency(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return false;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) < 255)
                return true;
        }
    }
    return false;
}

} // namespace

// The order is fixed, JPEG at 0 and PNG at 1, and ensure picks by index. "shot.png" gives
// "shot.png.h220.jpg" and "shot.png.h220.png". Both endings are equally long, so the two names
// pass or fail the length limit together.
QStringList candidateNames(const QString &source, Size size)
{
    QStringList names;
    for (const QString &suffix : { u"jpg"_qs, u"png"_qs }) {
        const QString name = source + u'.' + tag(size) + u'.' + suffix;
        if (MediaLibrary::isMediaName(name))
            names.append(name);
    }
    return names;
}

QStringList allCandidateNames(const QString &source)
{
    QStringList names;
    for (const Size size : screenshotSizes)
        names += candidateNames(source, size);
    for (const Size size : logoSizes)
        names += candidateNames(source, size);
    return names;
}

std::expected<Made, QString> ensure(
    const QString &directory, const QStringList &logos, const QStringList &screenshots)
{
    const QDir folder(directory);
    Made made;
    QSet<QString> seen;
    const auto makeAll
        = [&](const QString &source, std::span<const Size> sizes) -> std::expected<void, QString> {
        // The first size's tag tells logos from screenshots, so a picture used as both gets both
        // sets, while one listed twice as a logo is handled once.
        const QString key = tag(sizes.front()) + u'/' + source;
        if (source.isEmpty() || MediaLibrary::isWebAddress(source) || seen.contains(key))
            return {};
        seen.insert(key);
        const QFileInfo sourceInfo(folder.filePath(source));
        if (!MediaLibrary::isMediaName(source) || !sourceInfo.isFile())
            return {};
        QImage image; // read only when a variant must be drawn
        bool unreadable = false;
        for (const Size size : sizes) {
            const QStringList names = candidateNames(source, size);
            // A media name holds at most 128 characters and ".h220.jpg" takes 9, so a screenshot's
            // name may have up to 119.
            if (names.size() < 2)
                return {};
            // The one that is there and not older than its source.
            QString current;
            for (const QString &name : names) {
                const QFileInfo info(folder.filePath(name));
                if (info.isFile() && info.lastModified() >= sourceInfo.lastModified())
                    current = name;
            }
            if (!current.isEmpty()) {
                made.files.append(current);
                continue;
            }
            if (image.isNull() && !unreadable) {
                QImageReader reader(sourceInfo.filePath());
                // Applies the orientation stored in the picture, so that the height is measured on
                // the upright image and the copy is upright as well.
                reader.setAutoTransform(true);
                image = reader.read();
                unreadable = image.isNull();
            }
            if (unreadable)
                return {}; // not a picture this server can read: shown as it is
            QImage variant = scaled(image, size);
            // JPEG for photographs, PNG for drawn screens and for transparency: whichever
            // is smaller.
            const bool transparent = hasTransparency(variant);
            // Holds `variant` by reference, so the PNG further down is made from the flattened
            // image when there is one. A failed save gives empty bytes.
            const auto encoded = [&](const char *format, int quality) {
                QByteArray bytes;
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                return variant.save(&buffer, format, quality) ? bytes : QByteArray();
            };
            QByteArray jpeg;
            if (!transparent) {
                QImage flat(variant.size(), QImage::Format_RGB32);
                flat.fill(Qt::white);
                QPainter(&flat).drawImage(0, 0, variant);
                variant = flat;
                // Twice the pixels hide a coarser grain: the 2x copies are the bulk of a
                // phone's bytes.
                jpeg = encoded("JPG", size == Size::Thumbnail2x || size == Size::Logo2x ? 68 : 82);
            }
            const QByteArray png = encoded("PNG", -1);
            // PNG wins a tie. An empty JPEG means transparency or a failed encoding, and leaves
            // only PNG; if that is empty too, the write below reports an error.
            const bool asPng = jpeg.isEmpty() || (!png.isEmpty() && png.size() <= jpeg.size());
            const QByteArray &bytes = asPng ? png : jpeg;
            const QString name = names.at(asPng ? 1 : 0);
            // QSaveFile replaces the target only on commit, so a reader finds the old copy or the
            // whole new one.
            QSaveFile file(folder.filePath(name));
            if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly)
                || file.write(bytes) != bytes.size() || !file.commit())
                return std::unexpected(u"cannot write "_qs + folder.filePath(name));
            // The other kind, from an earlier picture, is stale now.
            QFile::remove(folder.filePath(names.at(asPng ? 0 : 1)));
            made.files.append(name);
            // A copy drawn for the first time is entered here too; nameVariants then simply finds
            // no old row to delete.
            made.renewed.insert(name);
            ++made.drawn;
        }
        return {};
    };
    for (const QString &logo : logos) {
        if (auto done = makeAll(logo, logoSizes); !done)
            return std::unexpected(done.error());
    }
    for (const QString &shot : screenshots) {
        if (auto done = makeAll(shot, screenshotSizes); !done)
            return std::unexpected(done.error());
    }
    return made;
}

} // namespace vellora::server::media_variants
