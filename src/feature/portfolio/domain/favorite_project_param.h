#pragma once

#include <QString>

namespace vellora {

struct FavoriteProjectParam
{
    QString projectName {};
    // The mark to store, not a request to flip it.
    bool isFavorite = false;
    // Which project: names need not be unique, the server's id is.
    QString uniqueId {};
};

} // namespace vellora
