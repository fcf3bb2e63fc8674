/*
 * Brings up a database in a fixed order, session, then schema, then index key, and builds the
 * repositories around them.
 */
#include "store/portfolio_store.h"

#include "store/schema_migrations.h"

namespace vellora::server {

// The repositories are handed *m_session, which is declared first and so is built before them and
// destroyed after them; m_media must likewise precede m_portfolio and m_links.
PortfolioStore::PortfolioStore(std::unique_ptr<SqlSession> session, const QByteArray &indexKey)
    : m_session(std::move(session))
    , m_indexKey(indexKey)
    , m_media(*m_session)
    , m_portfolio(*m_session, m_media)
    , m_codes(*m_session, m_indexKey)
    , m_links(*m_session, m_portfolio, m_media)
    , m_views(*m_session)
{
}

PortfolioStore::~PortfolioStore() = default;

std::expected<std::unique_ptr<PortfolioStore>, ServerError> PortfolioStore::open(
    const DatabaseTarget &target)
{
    auto session = SqlSession::open(target);
    if (!session)
        return std::unexpected(session.error());
    if (auto migrated = migrateSchema(**session); !migrated)
        return std::unexpected(migrated.error());
    auto key = CodeRepository::loadIndexKey(**session);
    if (!key)
        return std::unexpected(key.error());
    return std::unique_ptr<PortfolioStore>(new PortfolioStore(std::move(*session), *key));
}

// Passes on the key this store already holds, so it is not loaded again.
std::unique_ptr<PortfolioStore> PortfolioStore::connectAgain(const DatabaseTarget &target) const
{
    return std::unique_ptr<PortfolioStore>(
        new PortfolioStore(m_session->connectAgain(target), m_indexKey));
}

} // namespace vellora::server
