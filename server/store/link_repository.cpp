/*
 * Keeps the portfolio links, from creation under a random token to display, listing, expiry and
 * withdrawal. A token that comes in is tested for its form before any query uses it. Whether a
 * link works is not stored but worked out on reading from its expiry, its own revoked_ms and that
 * of its access code, so revoking a code ends its links without touching their rows. Methods that
 * need several statements to agree run them in one transaction, and their error paths return
 * without committing.
 */
#include "store/link_repository.h"

#include "common/secret_bytes.h"
#include "store/project_reader.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>

namespace vellora::server {

namespace {

// Base64 carries 6 bits a character, so 128 bits take 22 characters once the padding is dropped.
// The pattern in isLinkToken expects that length, so the two must change together.
constexpr int linkTokenBytes = 16; // 128 random bits

// Why a link that exists no longer works, from its row's expiry, its own withdrawal and its
// access code's; nothing while it works. Its page, media and beacon all ask this.
std::optional<ServerError> linkEnded(
    const QVariant &expiresMs, const QVariant &withdrawnMs, const QVariant &codeWithdrawnMs)
{
    // The expiry moment itself already counts as expired: a link set to 5000 works at 4999 and not
    // at 5000. NULL means no expiry. This test comes first, so a link that is both expired and
    // withdrawn reports Expired.
    if (!expiresMs.isNull() && expiresMs.toLongLong() <= nowMs())
        return ServerError { ServerErrorKind::Expired, u"The link has expired"_qs };
    // The code's value comes from a LEFT JOIN, so it is also NULL when the link has no matching
    // access code; such a link ends only by its own expiry or withdrawal.
    if (!withdrawnMs.isNull() || !codeWithdrawnMs.isNull())
        return ServerError { ServerErrorKind::Withdrawn, u"The link was withdrawn"_qs };
    return std::nullopt;
}

} // namespace

LinkRepository::LinkRepository(
    SqlSession &session, PortfolioRepository &portfolio, MediaRepository &media)
    : m_session(session)
    , m_portfolio(portfolio)
    , m_media(media)
{
}

bool LinkRepository::isLinkToken(const QString &token)
{
    // Accepts the URL-safe base64 alphabet, the form createLink hands out. Being static, the
    // expression is built once and shared by later calls.
    static const QRegularExpression pattern(u"^[A-Za-z0-9_-]{22}$"_qs);
    return pattern.match(token).hasMatch();
}

std::expected<QString, ServerError> LinkRepository::createLink(
    const AccessCode &code, const QStringList &projectIds, std::optional<qint64> expiresMs)
{
    const QSqlDatabase db = m_session.connection();
    QStringList ids = projectIds;
    // The first occurrence stays, so the caller's order holds and positions have no gaps: b, a, b
    // is stored as b at 0 and a at 1.
    ids.removeDuplicates();
    if (ids.isEmpty())
        return std::unexpected(
            ServerError { ServerErrorKind::BadRequest, u"Choose at least one project"_qs });

    // The check of the projects and the inserts share this transaction, so a link is never
    // committed with only part of its projects.
    Transaction transaction(db, Transaction::Write);
    if (transaction.error())
        return std::unexpected(*transaction.error());
    auto known = run(db, u"SELECT id FROM projects WHERE org_id = ?"_qs, { code.orgId });
    if (!known)
        return std::unexpected(known.error());
    // Reading the organisation's identifiers once into a set lets each chosen one be checked
    // without a query of its own.
    QSet<QString> ownIds;
    while (known->next())
        ownIds.insert(known->value(0).toString());
    // The identifier comes from the caller, so the message repeats at most its first 64
    // characters.
    for (const QString &id : ids) {
        // Another organisation's project reads exactly like one that does not exist.
        if (!ownIds.contains(id))
            return std::unexpected(
                ServerError { ServerErrorKind::BadRequest, u"Unknown project: "_qs + id.left(64) });
    }

    const QString token = QString::fromLatin1(
        randomBytes(linkTokenBytes)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // A default-constructed QVariant is bound as NULL, which linkEnded reads as a link without
    // expiry.
    if (auto inserted = run(db,
            u"INSERT INTO links(token, org_id, code_id, created_ms, expires_ms) "
            "VALUES (?, ?, ?, ?, ?)"_qs,
            { token, code.orgId, code.id, nowMs(), expiresMs ? QVariant(*expiresMs) : QVariant() });
        !inserted)
        return std::unexpected(inserted.error());
    // The index records the order in which the projects were chosen, which sharedPortfolio and
    // linksOf later sort by.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (auto inserted
            = run(db, u"INSERT INTO link_projects(token, position, project_id) VALUES (?, ?, ?)"_qs,
                { token, i, ids.at(i) });
            !inserted)
            return std::unexpected(inserted.error());
    }
    // The token is returned only after the commit succeeds, so the caller never gets one whose
    // link was not stored.
    if (auto committed = transaction.commit(); !committed)
        return std::unexpected(committed.error());
    return token;
}

std::expected<SharedPortfolio, ServerError> LinkRepository::sharedPortfolio(const QString &token)
{
    // A malformed token, an unknown one and a link whose organisation is gone all give this same
    // answer.
    const auto notFound = [] {
        return std::unexpected(ServerError { ServerErrorKind::NotFound, u"No such link"_qs });
    };
    if (!isLinkToken(token))
        return notFound();
    const QSqlDatabase db = m_session.connection();
    // One read transaction spans the link, its organisation, its projects and the media names, so
    // that the page is put together from queries that belong together.
    Transaction transaction(db, Transaction::Read);
    if (transaction.error())
        return std::unexpected(*transaction.error());
    auto link = run(db,
        u"SELECT l.org_id, l.expires_ms, l.revoked_ms, c.revoked_ms FROM links l "
        "LEFT JOIN access_codes c ON c.id = l.code_id WHERE l.token = ?"_qs,
        { token });
    if (!link)
        return std::unexpected(link.error());
    if (!link->next())
        return notFound();
    const QString orgId = link->value(0).toString();
    // This check comes before the portfolio is loaded, so a link that has ended costs one query.
    if (auto ended = linkEnded(link->value(1), link->value(2), link->value(3)))
        return std::unexpected(*ended);
    auto organization = m_portfolio.organizationById(orgId);
    if (!organization)
        return std::unexpected(organization.error());
    // The result has two layers: the outer one reports a failed query, tested above, and the inner
    // one is empty when there is no such organisation.
    if (!*organization)
        return notFound();

    auto chosen = run(db,
        u"SELECT project_id FROM link_projects WHERE token = ? ORDER BY position"_qs, { token });
    if (!chosen)
        return std::unexpected(chosen.error());
    QStringList ids;
    while (chosen->next())
        ids.append(chosen->value(0).toString());
    // The names serve twice: readProjects takes them, and they are returned with the portfolio.
    auto names = m_media.mediaNames();
    if (!names)
        return std::unexpected(names.error());
    auto projects = readProjects(db, **organization, *names, ids);
    if (!projects)
        return std::unexpected(projects.error());
    (void)transaction.commit();
    return SharedPortfolio { **organization, *projects, *names };
}

// Revokes by token alone, whatever the organisation; revokeLinkOf is the variant bound to one.
std::expected<bool, ServerError> LinkRepository::revokeLink(const QString &token)
{
    if (!isLinkToken(token))
        return false;
    // The test for NULL keeps the time of the first withdrawal, so a second call changes no row
    // and returns false. Expiry is not looked at: an expired link can still be revoked and gives
    // true.
    auto updated = run(m_session.connection(),
        u"UPDATE links SET revoked_ms = ? WHERE token = ? AND revoked_ms IS NULL"_qs,
        { nowMs(), token });
    if (!updated)
        return std::unexpected(updated.error());
    return updated->numRowsAffected() > 0;
}

// Reads the links first, then fills in project names, visits and attention with one query each for
// the whole organisation, so the number of queries does not grow with the number of links.
std::expected<QList<LinkRecord>, ServerError> LinkRepository::linksOf(const QString &orgId)
{
    const QSqlDatabase db = m_session.connection();
    Transaction transaction(db, Transaction::Read);
    if (transaction.error())
        return std::unexpected(*transaction.error());
    // The LEFT JOIN keeps links without a matching access code in the list, with an empty
    // createdBy. The token breaks ties between links made in the same millisecond, so the order is
    // stable.
    auto rows = run(db,
        u"SELECT l.token, l.created_ms, c.email, l.expires_ms, l.revoked_ms, c.revoked_ms, "
        "l.views, l.last_viewed_ms FROM links l LEFT JOIN access_codes c ON c.id = l.code_id "
        "WHERE l.org_id = ? ORDER BY l.created_ms DESC, l.token"_qs,
        { orgId });
    if (!rows)
        return std::unexpected(rows.error());
    QList<LinkRecord> links;
    // Maps a token to its place in the list. An index stays valid while the list grows, where a
    // pointer to an element might not.
    QHash<QString, qsizetype> indexByToken;
    while (rows->next()) {
        LinkRecord link;
        link.token = rows->value(0).toString();
        link.createdMs = rows->value(1).toLongLong();
        link.createdBy = nullToEmpty(rows->value(2));
        link.expiresMs = optionalMs(rows->value(3));
        // A link stops with its code: the earlier of the two is when it stopped.
        const auto linkRevoked = optionalMs(rows->value(4));
        const auto codeRevoked = optionalMs(rows->value(5));
        // With the link revoked at 500 and its code at 300, the result is 300. If only one of them
        // is set, that one counts; if neither is, the value stays empty.
        link.revokedMs = linkRevoked && codeRevoked ? std::min(*linkRevoked, *codeRevoked)
                                                    : (linkRevoked ? linkRevoked : codeRevoked);
        link.views = rows->value(6).toLongLong();
        link.lastViewedMs = optionalMs(rows->value(7));
        // The size before the append is the index the new record is about to get, so these two
        // lines must keep their order.
        indexByToken.insert(link.token, links.size());
        links.append(link);
    }
    rows->finish();
    // Runs a query that takes the organisation as its one parameter and returns the token in its
    // first column, and passes each row to `add` with the record it belongs to. Rows arrive in the
    // query's order, so the ORDER BY of each statement decides the order of the lists being
    // filled.
    const auto perLink
        = [&](const QString &sql, const auto &add) -> std::expected<void, ServerError> {
        auto rows = run(db, sql, { orgId });
        if (!rows)
            return std::unexpected(rows.error());
        while (rows->next()) {
            // The default of -1 marks a token that is not in the list; its row is skipped instead
            // of indexing out of range.
            const qsizetype index = indexByToken.value(rows->value(0).toString(), -1);
            if (index >= 0)
                add(links[index], *rows);
        }
        return {};
    };
    auto named = perLink(
        u"SELECT lp.token, p.name FROM link_projects lp JOIN links l ON l.token = lp.token "
        "JOIN projects p ON p.id = lp.project_id WHERE l.org_id = ? "
        "ORDER BY lp.token, lp.position"_qs,
        [](LinkRecord &link, const QSqlQuery &row) {
            link.projectNames.append(row.value(1).toString());
        });
    if (!named)
        return std::unexpected(named.error());
    // Newest visits come first, so the limit applied below keeps the most recent ones.
    auto visited = perLink(u"SELECT v.token, v.started_ms, v.visible_ms FROM link_visits v "
                           "JOIN links l ON l.token = v.token WHERE l.org_id = ? "
                           "ORDER BY v.token, v.started_ms DESC"_qs,
        [](LinkRecord &link, const QSqlQuery &row) {
            // The limit holds for each link separately; further rows are still read, but dropped.
            if (link.visits.size() < mostListedVisits)
                link.visits.append(
                    VisitRecord { row.value(1).toLongLong(), row.value(2).toLongLong() });
        });
    if (!visited)
        return std::unexpected(visited.error());
    // Every project of the link, those never looked at too, most looked at first.
    auto looked = perLink(
        u"SELECT lp.token, p.name, COALESCE(SUM(a.visible_ms), 0) AS shown, "
        "COALESCE(SUM(a.opened), 0), lp.position FROM link_projects lp "
        "JOIN links l ON l.token = lp.token JOIN projects p ON p.id = lp.project_id "
        "LEFT JOIN link_attention a ON a.token = lp.token AND a.project_id = lp.project_id "
        "WHERE l.org_id = ? GROUP BY lp.token, p.name, lp.position "
        "ORDER BY lp.token, shown DESC, lp.position"_qs,
        [](LinkRecord &link, const QSqlQuery &row) {
            // The LEFT JOIN and COALESCE give zeros to a project without attention rows. With
            // shown times of 0, 9000 and 0 at positions 0, 1 and 2, the order is 1, 0, 2. Grouping
            // by position as well as name keeps two projects with the same name apart.
            link.attention.append(LinkProjectAttention {
                row.value(1).toString(), row.value(2).toLongLong(), row.value(3).toLongLong() });
        });
    if (!looked)
        return std::unexpected(looked.error());
    (void)transaction.commit();
    return links;
}

std::expected<LinkChange, ServerError> LinkRepository::revokeLinkOf(
    const QString &orgId, const QString &token)
{
    if (!isLinkToken(token))
        return LinkChange::NotFound;
    // The organisation is part of the condition, so another organisation's link is left untouched
    // and looks like an unknown one.
    auto updated = run(m_session.connection(),
        u"UPDATE links SET revoked_ms = ? WHERE token = ? AND org_id = ? AND revoked_ms IS NULL"_qs,
        { nowMs(), token, orgId });
    if (!updated)
        return std::unexpected(updated.error());
    if (updated->numRowsAffected() > 0)
        return LinkChange::Done;
    // No changed row can mean an already revoked link or none at all in this organisation; this
    // query tells the two apart.
    auto found = run(m_session.connection(),
        u"SELECT 1 FROM links WHERE token = ? AND org_id = ?"_qs, { token, orgId });
    if (!found)
        return std::unexpected(found.error());
    // Revoking twice is no error: the link is revoked, as asked.
    return found->next() ? LinkChange::Done : LinkChange::NotFound;
}

std::expected<LinkChange, ServerError> LinkRepository::setLinkExpiry(
    const QString &orgId, const QString &token, std::optional<qint64> expiresMs)
{
    if (!isLinkToken(token))
        return LinkChange::NotFound;
    const QSqlDatabase db = m_session.connection();
    // The withdrawal check and the update share a write transaction, so the decision and the
    // change belong to one unit. The early returns below have written nothing yet.
    Transaction transaction(db, Transaction::Write);
    if (transaction.error())
        return std::unexpected(*transaction.error());
    auto found = run(db,
        u"SELECT l.revoked_ms, c.revoked_ms FROM links l LEFT JOIN access_codes c "
        "ON c.id = l.code_id WHERE l.token = ? AND l.org_id = ?"_qs,
        { token, orgId });
    if (!found)
        return std::unexpected(found.error());
    if (!found->next())
        return LinkChange::NotFound;
    // A withdrawn link stays withdrawn: a new expiry must not bring it back.
    if (!found->value(0).isNull() || !found->value(1).isNull())
        return LinkChange::Revoked;
    found->finish();
    // The token alone is enough here, since the query above already tied it to the organisation.
    // The new time is not compared with the clock: one in the past makes the link expired at once.
    auto updated = run(db, u"UPDATE links SET expires_ms = ? WHERE token = ?"_qs,
        { expiresMs ? QVariant(*expiresMs) : QVariant(), token });
    if (!updated)
        return std::unexpected(updated.error());
    if (auto committed = transaction.commit(); !committed)
        return std::unexpected(committed.error());
    return LinkChange::Done;
}

// Applies the same tests to the link as sharedPortfolio but loads neither organisation nor
// projects, which suits callers that need only a yes or no. It does not notice a missing
// organisation, which sharedPortfolio reports as NotFound.
std::expected<void, ServerError> LinkRepository::linkWorks(const QString &token)
{
    if (!isLinkToken(token))
        return std::unexpected(ServerError { ServerErrorKind::NotFound, u"No such link"_qs });
    auto link = run(m_session.connection(),
        u"SELECT l.expires_ms, l.revoked_ms, c.revoked_ms FROM links l "
        "LEFT JOIN access_codes c ON c.id = l.code_id WHERE l.token = ?"_qs,
        { token });
    if (!link)
        return std::unexpected(link.error());
    if (!link->next())
        return std::unexpected(ServerError { ServerErrorKind::NotFound, u"No such link"_qs });
    // Sharing linkEnded with sharedPortfolio keeps both answers the same, including Expired taking
    // precedence over Withdrawn.
    if (auto ended = linkEnded(link->value(0), link->value(1), link->value(2)))
        return std::unexpected(*ended);
    return {};
}

} // namespace vellora::server
