/*
 * Takes a parsed import and brings the database into line with it: an organisation is looked up by
 * name and updated or inserted, then its projects are compared one by one with the stored rows and
 * skipped, updated or inserted. For a project that needs writing, its media are registered first,
 * then its row is written, then its terms are rebuilt, because the terms refer to the project's
 * identifier. The first error ends the run and leaves earlier writes in place, so the caller has
 * to roll back its transaction. Counts gather in one summary that is returned at the end.
 */
#include "store/import_writer.h"

#include "common/secret_bytes.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vellora::server {

namespace {

// Identifiers look like the 24-digit hexadecimal ones that clients are used to.
QString newId()
{
    // Twelve bytes at two hexadecimal digits each give the 24 characters.
    return QString::fromLatin1(randomBytes(12).toHex());
}

} // namespace

// The clock is read once here, so the rows written by one import share the same time. The summary
// starts at zero only on construction, so a second write() on the same object would add to the
// first one's counts.
ImportWriter::ImportWriter(
    PreparedStatements &statements, const QSqlDatabase &db, MediaRepository &media)
    : m_db(db)
    , m_statements(statements)
    , m_media(media)
    , m_now(nowMs())
{
}

std::expected<ImportSummary, ServerError> ImportWriter::write(
    const QList<ImportOrganization> &organizations)
{
    for (const ImportOrganization &incoming : organizations) {
        ++m_summary.organizations;
        auto orgId = writeOrganization(incoming);
        if (!orgId)
            return std::unexpected(orgId.error());
        // A project's index in the incoming list is its stored position. Moving the third of three
        // projects to the front shifts all three positions, so all three are written again even
        // though their contents are the same.
        for (qsizetype position = 0; position < incoming.projects.size(); ++position) {
            if (auto written = writeProject(*orgId, position, incoming.projects.at(position));
                !written)
                return std::unexpected(written.error());
        }
    }
    // Even an import that changed nothing may have named media files differently.
    if (auto bumped
        = m_statements.run(u"UPDATE counters SET value = value + 1 WHERE name = 'generation'"_qs);
        !bumped)
        return std::unexpected(bumped.error());
    return m_summary;
}

// The name is the key: an organisation that arrives under a new name is inserted as another one,
// and the row with the old name is left as it is.
std::expected<QString, ServerError> ImportWriter::writeOrganization(
    const ImportOrganization &incoming)
{
    auto existing = run(
        m_db, u"SELECT id, code, logo FROM organizations WHERE name = ?"_qs, { incoming.name });
    if (!existing)
        return std::unexpected(existing.error());
    QString orgId;
    QString code;
    QString logo;
    const bool known = existing->next();
    if (known) {
        orgId = existing->value(0).toString();
        code = existing->value(1).toString();
        logo = existing->value(2).toString();
    }
    // The values were copied out above because they can't be read after finish(), which closes the
    // cursor before the statements below write.
    existing->finish();
    // This runs before the comparison, so the logo is registered even when the organisation's row
    // needs no update.
    if (auto registered = m_media.registerMedia(incoming.logo); !registered)
        return std::unexpected(registered.error());
    if (known) {
        // Skipping equal values keeps updated_ms at the last real change. Qt treats a null and an
        // empty QString as equal, so a NULL column against an empty text is no change.
        if (code != incoming.code || logo != incoming.logo) {
            auto updated = m_statements.run(
                u"UPDATE organizations SET code = ?, logo = ?, updated_ms = ? WHERE id = ?"_qs,
                { nonNull(incoming.code), nonNull(incoming.logo), m_now, orgId });
            if (!updated)
                return std::unexpected(updated.error());
        }
        return orgId;
    }
    orgId = newId();
    // The new organisation goes last: with three rows stored, COUNT(*) gives it position 3.
    // Organisations that already exist keep their position, whatever their order in the import.
    auto inserted = m_statements.run(
        u"INSERT INTO organizations(id, code, name, logo, position, created_ms, "
        "updated_ms) VALUES (?, ?, ?, ?, (SELECT COUNT(*) FROM organizations), ?, ?)"_qs,
        { orgId, nonNull(incoming.code), incoming.name, nonNull(incoming.logo), m_now, m_now });
    if (!inserted)
        return std::unexpected(inserted.error());
    return orgId;
}

std::expected<void, ServerError> ImportWriter::writeProject(
    const QString &orgId, qsizetype position, const ImportProject &project)
{
    auto found = match(orgId, position, project);
    if (!found)
        return std::unexpected(found.error());
    // Returning here skips media registration, the row and the terms alike, so the fingerprint has
    // to reflect any content whose change should reach the database.
    if (found->unchanged) {
        ++m_summary.unchanged;
        return {};
    }
    // A new project may already carry an identifier from the import, which is then kept; one is
    // made up only when the import gave none.
    const QString projectId = found->projectId.isEmpty() ? newId() : found->projectId;
    for (const QString &reference :
        QStringList { project.logo, project.video } + project.screenshots) {
        if (auto registered = m_media.registerMedia(reference); !registered)
            return std::unexpected(registered.error());
    }
    if (auto written = writeRow(orgId, position, project, projectId, found->isNew); !written)
        return written;
    // Both branches are int-like members, so the conditional picks the counter itself and the
    // increment applies to it.
    ++(found->isNew ? m_summary.added : m_summary.changed);
    return writeTerms(orgId, projectId, project);
}

// Finds the stored row for an imported project, by identifier when it has one and otherwise by
// name within the organisation. If several rows share the name, the one with the lowest position
// is taken.
std::expected<ImportWriter::Match, ServerError> ImportWriter::match(
    const QString &orgId, qsizetype position, const ImportProject &project)
{
    auto found = project.id.isEmpty()
        ? m_statements.run(u"SELECT id, org_id, fingerprint, position FROM projects "
                           "WHERE org_id = ? AND name = ? ORDER BY position LIMIT 1"_qs,
            { orgId, project.name })
        : m_statements.run(
            u"SELECT id, org_id, fingerprint, position FROM projects WHERE id = ?"_qs,
            { project.id });
    if (!found)
        return std::unexpected(found.error());
    if (!found->next())
        return Match { project.id, true, false };
    // Only the lookup by identifier can get here, since the one by name already filters on org_id.
    // Without this check the UPDATE in writeRow, which sets org_id, would move the row out of its
    // organisation.
    if (found->value(1).toString() != orgId)
        return std::unexpected(ServerError { ServerErrorKind::BadRequest,
            u"project id "_qs + project.id + u" belongs to another organisation"_qs });
    // Both conditions must hold: an equal fingerprint stored at position 2 but now at position 0
    // still counts as changed.
    return Match { found->value(0).toString(), false,
        found->value(2).toString() == project.fingerprint
            && found->value(3).toLongLong() == position };
}

std::expected<void, ServerError> ImportWriter::writeRow(const QString &orgId, qsizetype position,
    const ImportProject &project, const QString &projectId, bool isNew)
{
    // The list is stored as JSON text in one column, such as ["a.png","b.png"]; an empty list
    // gives [] rather than an empty text.
    const QString screenshots
        = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(project.screenshots))
                                .toJson(QJsonDocument::Compact));
    // These values are bound by place, so their order must match the column lists of both
    // statements below: organisation, position, fourteen texts, then updated_ms. A new column has
    // to go to the same place in all three.
    QVariantList values { orgId, position };
    for (const QString *field : { &project.name, &project.logo, &project.description,
             &project.duration, &project.teamSize, &project.website, &project.video, &screenshots,
             &project.iosAppStoreLink, &project.androidPlayStoreLink, &project.clientName,
             &project.clientCountry, &project.status, &project.fingerprint })
        values.append(nonNull(*field));
    values.append(m_now);
    // The tails differ: an insert adds created_ms, falling back to the import's time, and the
    // identifier, and starts at version 0. An update adds only the identifier, leaves created_ms
    // alone and raises the version by one.
    auto written = isNew
        ? m_statements.run(
            u"INSERT INTO projects(org_id, position, name, logo, description, duration, "
            "team_size, website, video, screenshots, ios_link, android_link, client_name, "
            "client_country, status, fingerprint, updated_ms, version, created_ms, id) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)"_qs,
            values + QVariantList { project.createdMs.value_or(m_now), projectId })
        : m_statements.run(u"UPDATE projects SET org_id = ?, position = ?, name = ?, logo = ?, "
                           "description = ?, duration = ?, team_size = ?, website = ?, video = ?, "
                           "screenshots = ?, ios_link = ?, android_link = ?, client_name = ?, "
                           "client_country = ?, status = ?, fingerprint = ?, updated_ms = ?, "
                           "version = version + 1 WHERE id = ?"_qs,
            values + QVariantList { projectId });
    if (!written)
        return std::unexpected(written.error());
    return {};
}

std::expected<void, ServerError> ImportWriter::writeTerms(
    const QString &orgId, const QString &projectId, const ImportProject &project)
{
    // Removing the old links first lets the loop below number them afresh. Only the links go; the
    // rows in terms stay, even if this project was the last to use them.
    if (auto cleared
        = m_statements.run(u"DELETE FROM project_terms WHERE project_id = ?"_qs, { projectId });
        !cleared)
        return std::unexpected(cleared.error());
    const std::pair<QString, QStringList> kinds[] = {
        { u"domain"_qs, project.domains },
        { u"platform"_qs, project.platforms },
        { u"technology"_qs, project.technologies },
    };
    // The pair is copied so that its list can be changed. Duplicates go before numbering: "Qt,
    // C++, Qt" becomes Qt at 0 and C++ at 1. Positions start again at 0 for each kind.
    for (auto [kind, titles] : kinds) {
        titles.removeDuplicates();
        for (qsizetype i = 0; i < titles.size(); ++i) {
            // If the organisation already has the term, the insert does nothing and the fresh
            // identifier is dropped.
            if (auto term = m_statements.run(u"INSERT INTO terms(id, org_id, kind, title, "
                                             "created_ms) VALUES (?, ?, ?, ?, ?) "
                                             "ON CONFLICT DO NOTHING"_qs,
                    { newId(), orgId, kind, titles.at(i), m_now });
                !term)
                return std::unexpected(term.error());
            // The term's identifier is looked up by title, because the one generated above is not
            // the stored one when the term already existed. The casts spell out the types of two
            // values that stand in a select list.
            if (auto link
                = m_statements.run(u"INSERT INTO project_terms(project_id, term_id, position) "
                                   "SELECT CAST(? AS TEXT), id, CAST(? AS BIGINT) FROM terms "
                                   "WHERE org_id = ? AND kind = ? AND title = ?"_qs,
                    { projectId, i, orgId, kind, titles.at(i) });
                !link)
                return std::unexpected(link.error());
        }
    }
    return {};
}

} // namespace vellora::server
