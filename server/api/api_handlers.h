#pragma once

#include "store/media_library.h"
#include "store/portfolio_store.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace vellora::server {

struct ApiResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
};

// The client-facing endpoints, from request body to answer, without HTTP around them.
class PortfolioApi final
{
public:
    PortfolioApi(PortfolioStore &store, const MediaLibrary &media);
    Q_DISABLE_COPY_MOVE(PortfolioApi)

    // POST /project/ListingForApp: sign-in and synchronisation.
    ApiResponse listing(const QByteArray &body);
    // POST /project/addProjectIds/: a public link for some of the organisation's projects.
    ApiResponse addProjectIds(const QByteArray &body);
    // GET of a public link.
    ApiResponse publicPage(const QString &token);

    QString linkAddress(const QString &token) const;
    // How long new links work; empty: for ever.
    void setLinkLifetime(std::optional<int> days) { m_linkDays = days; }

private:
    // The projects of one organisation as the listing writes them, kept until anything
    // they are built from changes: a synchronisation of a large portfolio then costs
    // what sending it costs.
    struct CachedListing
    {
        QString orgId;
        qint64 changeStamp = 0;
        qint64 folderStamp = 0;
        QByteArray organization; // the "organizationDetails" object without its time
        QByteArray projects; // the "projects" list
    };
    static constexpr qsizetype cachedOrganizations = 4;

    PortfolioStore &m_store;
    const MediaLibrary &m_media;
    std::optional<int> m_linkDays;
    QList<CachedListing> m_cache; // most recently used first
};

} // namespace vellora::server
