#pragma once

#include "store/media_library.h"
#include "store/portfolio_store.h"

#include <QByteArray>

namespace vellora::server {

// The public page behind a portfolio link. Every text is escaped, and only http(s)
// addresses become links or images.
QByteArray renderPortfolioPage(const SharedPortfolio &portfolio, const MediaLibrary &media);
QByteArray renderMissingPage();
// The page of a link that expired or was withdrawn.
QByteArray renderGonePage(bool expired);

// The headers every page carries: nothing from the page may run scripts, and the secret
// link is not handed on to the sites it links to.
QList<std::pair<QByteArray, QByteArray>> pageHeaders();

} // namespace vellora::server
