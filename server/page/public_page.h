#pragma once

#include "store/media_library.h"
#include "store/portfolio_store.h"

#include <QByteArray>

namespace vellora::server {

// The public page behind a portfolio link. Every text is escaped, and only http(s)
// addresses become links or images. The server's own media are named under the link's
// path, so that they stop with it.
// `viewProof` is handed to the view counter with this page load (see viewCounterScript).
// Pictures come as the smaller copies an import made (media_variants), the large one only
// when a screenshot is opened; a page whose pictures have none shows them as they are.
QByteArray renderPortfolioPage(const SharedPortfolio &portfolio, const MediaLibrary &media,
    const QString &token, const QByteArray &viewProof);
QByteArray renderMissingPage();
// The page of a link that expired or was withdrawn.
QByteArray renderGonePage(bool expired);

// The headers every page carries: no script runs but the page's own view counter, and the
// secret link is not handed on to the sites it links to.
QList<std::pair<QByteArray, QByteArray>> pageHeaders();

// The page's only script: once the page has been in sight for `viewDelayMs` in all, it
// posts {"proof": <its data-view-proof attribute>} to "<page>/view" once. A link preview
// robot or mail scanner that fetches the page, or renders it for a moment, is not counted.
// It also opens a screenshot large in the page's dialog when the prospect asks for it,
// and, once the view is sent, reports with the same proof how long each project was on
// screen while the tab was in sight and how often its pictures were opened: totals in
// {"proof", "attention": {"visibleMs", "projects": [[place, ms, opened], ...]}}, sent
// after 15 s, then half as often each time (at most every 5 minutes), and when hidden.
QByteArray viewCounterScript();
constexpr int viewDelayMs = 3000;

} // namespace vellora::server
