#pragma once

#include <QString>

namespace vellora::Routes {

inline const QString login = QStringLiteral("/login");
inline const QString loadingScreen = QStringLiteral("/loadingScreen");
inline const QString home = QStringLiteral("/home");

// No stored access code (no value or "") starts at "/login", anything else at "/home".
QString initialLocation();

} // namespace vellora::Routes
