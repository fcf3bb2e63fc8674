#pragma once

#include "common/server_error.h"
#include "store/media_repository.h"
#include "store/portfolio_repository.h"
#include "store/sql_session.h"
#include "store/store_records.h"

#include <expected>
#include <optional>

namespace vellora::server {

// The portfolio links: made with an access code, shown as public pages, and listed for
// their organisation with what their visits looked at.
class LinkRepository final
{
public:
    LinkRepository(SqlSession &session, PortfolioRepository &portfolio, MediaRepository &media);
    Q_DISABLE_COPY_MOVE(LinkRepository)

    // A new link token; `expiresMs` empty: the link never expires. BadRequest for a list
    // that is empty or names a project the code's organisation does not have.
    std::expected<QString, ServerError> createLink(const AccessCode &code,
        const QStringList &projectIds, std::optional<qint64> expiresMs = std::nullopt);
    // NotFound for an unknown token, Expired for a link past its expiry, Withdrawn for one
    // that was revoked or whose access code was revoked.
    std::expected<SharedPortfolio, ServerError> sharedPortfolio(const QString &token);
    // Returns false when no working link has the token.
    std::expected<bool, ServerError> revokeLink(const QString &token);

    // The organisation's links, newest first.
    std::expected<QList<LinkRecord>, ServerError> linksOf(const QString &orgId);
    // Changes only a link of the given organisation: another's reads as NotFound.
    std::expected<LinkChange, ServerError> revokeLinkOf(const QString &orgId, const QString &token);
    // `expiresMs` empty: the link no longer expires. An expired link works again.
    std::expected<LinkChange, ServerError> setLinkExpiry(
        const QString &orgId, const QString &token, std::optional<qint64> expiresMs);
    // Nothing for a working link; NotFound, Expired or Withdrawn as sharedPortfolio says.
    std::expected<void, ServerError> linkWorks(const QString &token);
    static bool isLinkToken(const QString &token);

private:
    SqlSession &m_session;
    PortfolioRepository &m_portfolio;
    MediaRepository &m_media;
};

} // namespace vellora::server
