#pragma once

#include "common/server_error.h"
#include "store/media_repository.h"
#include "store/sql_session.h"
#include "store/store_records.h"

#include <expected>

namespace vellora::server {

// Writes an import's organisations and projects, inside the caller's exclusive
// transaction. A project whose fingerprint and place are unchanged is left alone; the
// others are written with their terms, and every medium they name gets a public name.
class ImportWriter final
{
public:
    // `statements` run on `db`, in the caller's transaction.
    ImportWriter(PreparedStatements &statements, const QSqlDatabase &db, MediaRepository &media);
    Q_DISABLE_COPY_MOVE(ImportWriter)

    std::expected<ImportSummary, ServerError> write(const QList<ImportOrganization> &organizations);

private:
    // The project row an imported project replaces, if any.
    struct Match
    {
        QString projectId; // empty: a new project without an identifier yet
        bool isNew = true;
        bool unchanged = false;
    };

    // The organisation's identifier, made or updated.
    std::expected<QString, ServerError> writeOrganization(const ImportOrganization &incoming);
    std::expected<void, ServerError> writeProject(
        const QString &orgId, qsizetype position, const ImportProject &project);
    std::expected<Match, ServerError> match(
        const QString &orgId, qsizetype position, const ImportProject &project);
    std::expected<void, ServerError> writeRow(const QString &orgId, qsizetype position,
        const ImportProject &project, const QString &projectId, bool isNew);
    std::expected<void, ServerError> writeTerms(
        const QString &orgId, const QString &projectId, const ImportProject &project);

    QSqlDatabase m_db;
    PreparedStatements &m_statements;
    MediaRepository &m_media;
    const qint64 m_now;
    ImportSummary m_summary;
};

} // namespace vellora::server
