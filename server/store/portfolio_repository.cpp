/*
 * Answers questions about organisations and fills the database through the session's connection.
 * The lookups share one column list and one row conversion, and an empty optional means that no
 * row fits, as opposed to a database error. Filling and importing both go through ImportWriter in
 * an exclusive transaction, and a marker row in settings records that the database was filled. The
 * listing reads its parts in a single read transaction, so that they agree with one another.
 */
#include "store/portfolio_repository.h"

#include "store/import_writer.h"
#include "store/project_reader.h"

#include <QSqlQuery>

namespace vellora::server {

namespace {

// Reads by position, so the columns must stand in the order of organizationColumns: 4 is
// created_ms and 5 is updated_ms.
Organization organizationFrom(const QSqlQuery &query)
{
    return Organization { query.value(0).toString(), query.value(1).toString(),
        query.value(2).toString(), query.value(3).toString(), query.value(4).toLongLong(),
        query.value(5).toLongLong() };
}

const QString organizationColumns = u"id, code, name, logo, created_ms, updated_ms"_qs;

} // namespace

// Both references are kept, so the session and the media repository must outlive this object.
PortfolioRepository::PortfolioRepository(SqlSession &session, MediaRepository &media)
    : m_session(session)
    , m_media(media)
{
}

std::expected<bool, ServerError> PortfolioRepository::initialize(
    bool withSample, const SampleLoader &sample)
{
    const QSqlDatabase db = m_session.connection();
    // Only the presence of the row counts, so a database that was left empty on purpose is done as
    // well.
    const auto initialized = [&]() -> std::expected<bool, ServerError> {
        auto query = run(db, u"SELECT 1 FROM settings WHERE key = 'initialized'"_qs);
        if (!query)
            return std::unexpected(query.error());
        return query->next();
    };
    // The first look comes before the exclusive transaction, so a start on a filled database ends
    // here without it. An existing marker becomes false, as this call filled nothing; a failed
    // query is passed on as an error.
    if (auto done = initialized(); !done || *done)
        return done ? std::expected<bool, ServerError>(false) : std::unexpected(done.error());
    return retrying([&]() -> std::expected<bool, ServerError> {
        Transaction transaction(db, Transaction::Exclusive);
        if (transaction.error())
            return std::unexpected(*transaction.error());
        // Asked again under the lock: another process may have filled it meanwhile.
        if (auto done = initialized(); !done || *done)
            return done ? std::expected<bool, ServerError>(false) : std::unexpected(done.error());
        if (withSample) {
            auto organizations = sample();
            if (!organizations)
                return std::unexpected(organizations.error());
            PreparedStatements statements(db);
            if (auto imported = ImportWriter(statements, db, m_media).write(*organizations);
                !imported)
                return std::unexpected(imported.error());
        }
        // Written in the same transaction as the sample, so the marker and the data are committed
        // together; a failed import returns before this point. holdsSample later compares these
        // bytes.
        if (auto marked = run(db,
                u"INSERT INTO settings(key, value) VALUES ('initialized', ?) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value"_qs,
                { withSample ? QByteArray("sample") : QByteArray("empty") });
            !marked)
            return std::unexpected(marked.error());
        if (auto committed = transaction.commit(); !committed)
            return std::unexpected(committed.error());
        return true;
    });
}

std::expected<bool, ServerError> PortfolioRepository::holdsSample()
{
    auto query
        = run(m_session.connection(), u"SELECT value FROM settings WHERE key = 'initialized'"_qs);
    if (!query)
        return std::unexpected(query.error());
    return query->next() && query->value(0).toByteArray() == "sample";
}

std::expected<ImportSummary, ServerError> PortfolioRepository::importOrganizations(
    const QList<ImportOrganization> &organizations)
{
    // Exclusive, and the time taken only once no reader is inside: every change then
    // carries a time at or after any answer that did not include it.
    const QSqlDatabase db = m_session.connection();
    return inTransaction(db, Transaction::Exclusive, [&](PreparedStatements &statements) {
        return ImportWriter(statements, db, m_media).write(organizations);
    });
}

// The condition becomes part of the SQL text, so it must be fixed text with exactly one
// placeholder; the value itself is bound.
std::expected<std::optional<Organization>, ServerError> PortfolioRepository::organizationWhere(
    const QString &condition, const QVariant &value)
{
    auto query = run(m_session.connection(),
        u"SELECT "_qs + organizationColumns + u" FROM organizations WHERE "_qs + condition,
        { value });
    if (!query)
        return std::unexpected(query.error());
    if (!query->next())
        return std::optional<Organization>();
    return organizationFrom(*query);
}

std::expected<std::optional<Organization>, ServerError> PortfolioRepository::organizationByName(
    const QString &name)
{
    return organizationWhere(u"name = ?"_qs, name);
}

std::expected<std::optional<Organization>, ServerError> PortfolioRepository::firstOrganization()
{
    auto all = organizations();
    if (!all)
        return std::unexpected(all.error());
    if (all->isEmpty())
        return std::optional<Organization>();
    return all->first();
}

std::expected<QList<Organization>, ServerError> PortfolioRepository::organizations()
{
    auto query = run(m_session.connection(),
        u"SELECT "_qs + organizationColumns + u" FROM organizations ORDER BY position, name"_qs);
    if (!query)
        return std::unexpected(query.error());
    QList<Organization> result;
    while (query->next())
        result.append(organizationFrom(*query));
    return result;
}

std::expected<Listing, ServerError> PortfolioRepository::listing(const QString &orgId,
    std::optional<qint64> since, const std::function<bool(qint64 stamp)> &wantsProjects,
    ListingRows &rows)
{
    const QSqlDatabase db = m_session.connection();
    Transaction transaction(db, Transaction::Read);
    if (transaction.error())
        return std::unexpected(*transaction.error());
    auto organization = organizationWhere(u"id = ?"_qs, orgId);
    if (!organization)
        return std::unexpected(organization.error());
    // Unlike in the lookups, finding no row is an error here.
    if (!*organization)
        return std::unexpected(databaseError(u"the organisation of an access code is missing"_qs));
    // Taken while this read holds the database: a writer can only stamp its changes later.
    Listing result { **organization, 0, true, nowMs(), false, {} };

    auto generation = run(db, u"SELECT value FROM counters WHERE name = 'generation'"_qs);
    if (!generation)
        return std::unexpected(generation.error());
    result.changeStamp = generation->next() ? generation->value(0).toLongLong() : 0;

    // A time from the future (a reset server, another clock) cannot be trusted.
    if (since && *since <= result.serverTimeMs) {
        auto latest
            = run(db, u"SELECT MAX(updated_ms) FROM projects WHERE org_id = ?"_qs, { orgId });
        if (!latest)
            return std::unexpected(latest.error());
        // With no projects MAX yields one row holding NULL, which reads as 0, and the
        // organisation's own time decides. With since 1000, a project changed at 1000 and the
        // organisation at 400, the larger is 1000 and changed is true; with since 1001 it is
        // false. Without a usable since, changed keeps the true it started with.
        const qint64 projectChange = latest->next() ? latest->value(0).toLongLong() : 0;
        // At or after: a change made in the same millisecond as the last answer counts.
        result.changed = std::max(projectChange, result.organization.updatedMs) >= *since;
    }
    // The caller sees the stamp first and can decline the reading of the projects; an empty
    // function declines too.
    if (wantsProjects && wantsProjects(result.changeStamp)) {
        auto names = m_media.mediaNames();
        if (!names)
            return std::unexpected(names.error());
        result.mediaNames = std::move(*names);
        // Rows are handed over while the read is still open, and an error can follow them, here or
        // at the commit. What the receiver holds counts only once this method returns a listing.
        if (auto read = readProjectRows(db, result.organization, result.mediaNames, rows); !read)
            return std::unexpected(read.error());
        result.projectsRead = true;
    }
    if (auto committed = transaction.commit(); !committed)
        return std::unexpected(committed.error());
    return result;
}

std::expected<std::optional<Organization>, ServerError> PortfolioRepository::organizationById(
    const QString &id)
{
    return organizationWhere(u"id = ?"_qs, id);
}

} // namespace vellora::server
