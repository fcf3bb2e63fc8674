#pragma once

#include "common/server_error.h"
#include "store/media_repository.h"
#include "store/sql_session.h"
#include "store/store_records.h"

#include <expected>
#include <functional>
#include <optional>

namespace vellora::server {

// The organisations and their projects: filling a new database, imports, and the listing.
class PortfolioRepository final
{
public:
    PortfolioRepository(SqlSession &session, MediaRepository &media);
    Q_DISABLE_COPY_MOVE(PortfolioRepository)

    // A new database is filled once: with the sample when asked to, or left empty. Of
    // processes that start together on a new database exactly one fills it. Returns true
    // when this call filled it.
    std::expected<bool, ServerError> initialize(bool withSample, const SampleLoader &sample);
    std::expected<bool, ServerError> holdsSample();

    std::expected<ImportSummary, ServerError> importOrganizations(
        const QList<ImportOrganization> &organizations);

    std::expected<std::optional<Organization>, ServerError> organizationByName(const QString &name);
    std::expected<std::optional<Organization>, ServerError> firstOrganization();
    std::expected<QList<Organization>, ServerError> organizations();
    std::expected<std::optional<Organization>, ServerError> organizationById(const QString &id);

    // The organisation and the stamp of its projects, read in one snapshot together with
    // the time of the answer. With `since`, `changed` says whether anything changed from
    // then. When `wantsProjects(stamp)` says so, the media names are read and the projects
    // handed to `rows` in the same snapshot.
    std::expected<Listing, ServerError> listing(const QString &orgId, std::optional<qint64> since,
        const std::function<bool(qint64 stamp)> &wantsProjects, ListingRows &rows);

private:
    std::expected<std::optional<Organization>, ServerError> organizationWhere(
        const QString &condition, const QVariant &value);

    SqlSession &m_session;
    MediaRepository &m_media;
};

} // namespace vellora::server
