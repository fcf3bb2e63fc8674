/*
 * Loads images from the Qt resources under ":/vellora/" and shares them through the
 * application-wide pixmap cache under their full resource path.
 */
#include "widgets/app_assets.h"

#include <QPixmapCache>

namespace vellora {

QPixmap appAsset(const QString &path)
{
    QPixmap pixmap;
    const QString resource = QStringLiteral(":/vellora/") + path;
    if (!QPixmapCache::find(resource, &pixmap)) {
        pixmap.load(resource);
        QPixmapCache::insert(resource, pixmap);
    }
    return pixmap;
}

} // namespace vellora
