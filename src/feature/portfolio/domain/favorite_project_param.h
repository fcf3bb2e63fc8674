#pragma once

#include <QString>

namespace vellora {

struct FavoriteProjectParam
{
    QString projectName {};
    // The mark to store, not a request to flip it.
    bool isFavorite = false;
};

} // namespace vellora
