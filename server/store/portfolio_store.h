#pragma once

#include "common/server_error.h"
#include "store/code_repository.h"
#include "store/database_target.h"
#include "store/link_repository.h"
#include "store/media_repository.h"
#include "store/portfolio_repository.h"
#include "store/sql_session.h"
#include "store/store_records.h"
#include "store/view_repository.h"

#include <expected>
#include <memory>

namespace vellora::server {

// The server's data in one SQLite file or one PostgreSQL database: one connection and the
// repositories that work on it. Every change made by another process (the command-line
// tools, other servers on the same database) is visible to the next request. A connection
// that was lost is made again on the next use.
class PortfolioStore final
{
public:
    // Creates or upgrades the schema first.
    static std::expected<std::unique_ptr<PortfolioStore>, ServerError> open(
        const DatabaseTarget &target);
    // Another connection to the same database for the calling thread (Qt's connections
    // belong to the thread that made them), with the target's time-outs; the schema is
    // already in place. It is made again on first use when the database is away now.
    std::unique_ptr<PortfolioStore> connectAgain(const DatabaseTarget &target) const;
    ~PortfolioStore();
    Q_DISABLE_COPY_MOVE(PortfolioStore)

    bool isPostgres() const { return m_session->isPostgres(); }

    PortfolioRepository &portfolio() { return m_portfolio; }
    CodeRepository &codes() { return m_codes; }
    MediaRepository &media() { return m_media; }
    LinkRepository &links() { return m_links; }
    ViewRepository &views() { return m_views; }

private:
    PortfolioStore(std::unique_ptr<SqlSession> session, const QByteArray &indexKey);

    std::unique_ptr<SqlSession> m_session;
    QByteArray m_indexKey;
    MediaRepository m_media;
    PortfolioRepository m_portfolio;
    CodeRepository m_codes;
    LinkRepository m_links;
    ViewRepository m_views;
};

} // namespace vellora::server
