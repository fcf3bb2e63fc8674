#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <expected>

namespace vellora::server::media_variants {

// Smaller copies of the images a public page shows, made once when they are imported, so
// that a prospect on a phone fetches a thumbnail's worth of bytes for a thumbnail. A
// variant is a media file of its own beside its source, named "<source>.<size>.<jpg|png>",
// and named for clients like any other file; pages that find none show the source.

enum class Size {
    Thumbnail, // a screenshot 220 px high
    Thumbnail2x, // the same for screens of twice the density
    Full, // a screenshot opened large: at most 1600 px on its longer side
    Logo, // a logo 64 px on its shorter side
    Logo2x,
};

// The file names a variant of `source` may have (a JPEG, or a PNG where that is smaller
// or the picture has transparency), or none when the name would be too long to be a media name.
QStringList candidateNames(const QString &source, Size size);
// Every variant name of every size that `source` may have.
QStringList allCandidateNames(const QString &source);

struct Made
{
    QStringList files; // every variant of the sources, new or not
    QSet<QString> renewed; // those drawn again because their source changed
    int drawn = 0;
};

// Makes the variants of the logos and screenshots in `directory` that lack them or whose
// source is newer. Sources that are not there or not pictures are passed over: the page
// shows them as they are.
std::expected<Made, QString> ensure(
    const QString &directory, const QStringList &logos, const QStringList &screenshots);

} // namespace vellora::server::media_variants
