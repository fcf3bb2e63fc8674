#pragma once

#include "media_library.h"
#include "portfolio_store.h"

#include <QByteArray>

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

private:
    PortfolioStore &m_store;
    const MediaLibrary &m_media;
};

} // namespace vellora::server
