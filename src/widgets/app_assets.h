#pragma once

#include <QPixmap>
#include <QString>

namespace vellora {

// One of the images bundled with the client, by its asset path
// ("assets/images/logo.png"); a null pixmap when there is none.
QPixmap appAsset(const QString &path);

} // namespace vellora
