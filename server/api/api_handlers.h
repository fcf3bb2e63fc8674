#pragma once

#include "api/sign_in_throttle.h"
#include "api/view_ledger.h"
#include "store/media_library.h"
#include "store/portfolio_store.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <mutex>
#include <optional>

namespace vellora::server {

struct ApiResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    // Seconds after which a refused request (429, 503) may be tried again; 0: none said.
    int retryAfterSeconds = 0;
    // Sent after the body, so that a kept body goes out without a copy made for each answer.
    QByteArray tail = {};
};

// What every worker's PortfolioApi shares: the listings kept between requests, the
// sign-in throttle and the link lifetime. Safe to use from several threads.
class ApiShared final
{
public:
    ApiShared() = default;
    Q_DISABLE_COPY_MOVE(ApiShared)

    // How long new links work; empty: for ever. Set before any request is served.
    void setLinkLifetime(std::optional<int> days) { m_linkDays = days; }
    std::optional<int> linkLifetime() const { return m_linkDays; }
    SignInThrottle &throttle() { return m_throttle; }
    ViewLedger &views() { return m_views; }

    // The listing of one organisation as it is sent, kept until anything
    // they are built from changes: a synchronisation of a large portfolio then costs
    // what sending it costs.
    struct CachedListing
    {
        QString orgId;
        qint64 changeStamp = 0;
        qint64 folderStamp = 0;
        // The "organizationDetails" object without its time and its closing brace.
        QByteArray organization;
        // The whole answer up to its time: it ends with `"lastSyncTime":`.
        QByteArray answer;
    };
    std::optional<CachedListing> cached(
        const QString &orgId, qint64 changeStamp, qint64 folderStamp);
    void keep(CachedListing entry);

private:
    static constexpr qsizetype cachedOrganizations = 4;

    std::optional<int> m_linkDays;
    SignInThrottle m_throttle;
    ViewLedger m_views;
    std::mutex m_lock;
    QList<CachedListing> m_cache; // most recently used first
};

// The client-facing endpoints, from request body to answer, without HTTP around them.
// One per worker thread, each with the worker's own store connection.
class PortfolioApi final
{
public:
    PortfolioApi(PortfolioStore &store, const MediaLibrary &media, ApiShared &shared);
    Q_DISABLE_COPY_MOVE(PortfolioApi)

    // POST /project/ListingForApp: sign-in and synchronisation. `peer` is the client's
    // address, which refused sign-ins are counted by.
    ApiResponse listing(const QByteArray &body, const QHostAddress &peer = {});
    // POST /project/addProjectIds/: a public link for some of the organisation's projects.
    ApiResponse addProjectIds(const QByteArray &body, const QHostAddress &peer = {});
    // GET of a public link.
    ApiResponse publicPage(const QString &token);

    // POST /project/LinksForApp: the organisation's links, newest first, with their views.
    ApiResponse links(const QByteArray &body, const QHostAddress &peer = {});
    // POST /project/revokeLink/: {"accessCode", "link"}.
    ApiResponse revokeLink(const QByteArray &body, const QHostAddress &peer = {});
    // POST /project/linkExpiry/: {"accessCode", "link", "expiryDays"}; 0 days: never.
    ApiResponse changeLinkExpiry(const QByteArray &body, const QHostAddress &peer = {});
    // POST <public page>/view, sent by the page's own script once it has been seen, with
    // {"proof"} as its page load handed it out. Answered 204 whether or not it counted.
    // With "attention" too it is the page load's report of what it showed, with the same
    // proof (see attentionReport in the .cpp); it counts no view.
    ApiResponse countView(const QString &token, const QByteArray &body, const QByteArray &userAgent,
        const QHostAddress &peer);

    // Whether a beacon's body holds a proof that may still count for the link (or, for a
    // report, one whose view was taken), looked at without using it up; no database is
    // asked.
    static bool mayCountView(ApiShared &shared, const QString &token, const QByteArray &body);

    // Link previews, chat unfurlers, mail scanners and crawlers, which fetch or render a
    // page without a person looking at it.
    static bool isPreviewAgent(const QByteArray &userAgent);
    // One browser's repeated views within this time count once.
    static constexpr qint64 viewWindowMs = 30 * 60 * 1000;
    static constexpr int longestExpiryDays = 3650;

    QString linkAddress(const QString &token) const;

private:
    PortfolioStore &m_store;
    const MediaLibrary &m_media;
    ApiShared &m_shared;
};

} // namespace vellora::server
