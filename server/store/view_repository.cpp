/*
 * Writes batches of link views and of attention reports, each batch inside one write transaction
 * that hands its count or the first error back to the caller. The two methods meet in the
 * link_visits table: recordViews adds a visit's row when its view counts, and recordAttention
 * updates such rows and ignores a report that finds none. So a visit's view has to be written
 * before its reports. Both take batches in which the same item comes twice or late, because the
 * SQL conditions decide what still counts.
 */
#include "store/view_repository.h"

#include <QSet>

namespace vellora::server {

// Keeps a reference to the session, which must outlive the repository.
ViewRepository::ViewRepository(SqlSession &session)
    : m_session(session)
{
}

std::expected<int, ServerError> ViewRepository::recordViews(
    const QList<ViewNote> &views, qint64 windowMs)
{
    return inTransaction(m_session.connection(), Transaction::Write,
        [&](PreparedStatements &statements) -> std::expected<int, ServerError> {
            int counted = 0;
            QSet<QString> tokens;
            for (const ViewNote &view : views) {
                // One statement decides, so that two servers seeing the same browser at once
                // count it once: only the row that was inserted or renewed counts.
                auto noted = statements.run(
                    u"INSERT INTO link_views(token, visitor, seen_ms) VALUES (?, ?, ?) "
                    "ON CONFLICT(token, visitor) DO UPDATE SET seen_ms = excluded.seen_ms "
                    "WHERE link_views.seen_ms <= ?"_qs,
                    { view.token, view.visitor, view.seenMs, view.seenMs - windowMs });
                // The first failing statement ends the whole batch, and the caller gets the error
                // instead of a partial count.
                if (!noted)
                    return std::unexpected(noted.error());
                // No affected row means the visitor was counted less than windowMs before. With a
                // window of 5000 and a view at 10000, a stored time of 5000 is renewed and counts,
                // while 5001 is left alone. A view older than the stored time does not count
                // either.
                if (noted->numRowsAffected() <= 0)
                    continue;
                ++counted;
                tokens.insert(view.token);
                if (!view.visit.isEmpty()) {
                    if (auto visit = statements.run(
                            u"INSERT INTO link_visits(token, visit, started_ms) VALUES (?, ?, ?) "
                            "ON CONFLICT DO NOTHING"_qs,
                            { view.token, view.visit, view.seenMs });
                        !visit)
                        return std::unexpected(visit.error());
                }
                // Views in a batch need not be in time order, so the last-viewed time only moves
                // forward while the counter goes up by one for each counted view.
                if (auto bumped = statements.run(
                        u"UPDATE links SET views = views + 1, last_viewed_ms = "
                        "CASE WHEN last_viewed_ms IS NULL OR last_viewed_ms < ? THEN ? "
                        "ELSE last_viewed_ms END WHERE token = ?"_qs,
                        { view.seenMs, view.seenMs, view.token });
                    !bumped)
                    return std::unexpected(bumped.error());
            }
            // Rows whose window has passed tell nothing any more.
            const qint64 now = nowMs();
            // Pruning is limited to links that had a counted view in this batch, and a link with
            // several of them is pruned once because the tokens form a set.
            for (const QString &token : std::as_const(tokens)) {
                if (auto pruned
                    = statements.run(u"DELETE FROM link_views WHERE token = ? AND seen_ms <= ?"_qs,
                        { token, now - windowMs });
                    !pruned)
                    return std::unexpected(pruned.error());
            }
            return counted;
        });
}

std::expected<int, ServerError> ViewRepository::recordAttention(const QList<AttentionNote> &reports)
{
    return inTransaction(m_session.connection(), Transaction::Write,
        [&](PreparedStatements &statements) -> std::expected<int, ServerError> {
            int kept = 0;
            for (const AttentionNote &report : reports) {
                // Totals so far, not additions: a report sent twice, or late after a newer
                // one, changes nothing. A visit that did not count as a view has no row.
                auto visit = statements.run(
                    u"UPDATE link_visits SET visible_ms = CASE WHEN visible_ms < ? THEN ? "
                    "ELSE visible_ms END, reports = reports + 1 "
                    "WHERE token = ? AND visit = ? AND reports < ?"_qs,
                    { report.visibleMs, report.visibleMs, report.token, report.visit,
                        mostReportsPerVisit });
                if (!visit)
                    return std::unexpected(visit.error());
                // Either the visit has no row or it has used up its reports. The fortieth report
                // raises the counter to 40 and is kept; the next one fails the condition. A
                // repeated report uses up one as well.
                if (visit->numRowsAffected() <= 0)
                    continue;
                ++kept;
                for (const ProjectAttention &project : report.projects) {
                    // The project's place becomes its id through OFFSET, so place 2 picks the
                    // third project. A place past the link's last project selects no row and
                    // inserts nothing, without an error. WHERE true keeps SQLite from reading ON
                    // CONFLICT as the ON of a join.
                    auto noted = statements.run(
                        // The page shows the link's projects in the organisation's order.
                        u"INSERT INTO link_attention(token, visit, project_id, visible_ms, opened) "
                        "SELECT CAST(? AS TEXT), CAST(? AS TEXT), shown.id, CAST(? AS BIGINT), "
                        "CAST(? AS BIGINT) FROM (SELECT p.id FROM link_projects lp "
                        "JOIN projects p ON p.id = lp.project_id WHERE lp.token = ? "
                        "ORDER BY p.position, p.created_ms, p.id LIMIT 1 OFFSET ?) shown WHERE "
                        "true "
                        "ON CONFLICT(token, visit, project_id) DO UPDATE SET "
                        "visible_ms = CASE WHEN link_attention.visible_ms < excluded.visible_ms "
                        "THEN excluded.visible_ms ELSE link_attention.visible_ms END, "
                        "opened = CASE WHEN link_attention.opened < excluded.opened "
                        "THEN excluded.opened ELSE link_attention.opened END"_qs,
                        { report.token, report.visit, project.visibleMs, project.opened,
                            report.token, project.position });
                    if (!noted)
                        return std::unexpected(noted.error());
                }
            }
            return kept;
        });
}

} // namespace vellora::server
