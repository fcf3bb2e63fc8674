#pragma once

#include "common/server_error.h"
#include "store/store_records.h"

#include <QSqlDatabase>
#include <QStringList>
#include <expected>

namespace vellora::server {

// The one reader of an organisation's projects, in the listing's order, within the
// caller's transaction. `names` and the terms go to `rows.begin` before the first row.
// With `onlyIds`, only those of the projects.
std::expected<void, ServerError> readProjectRows(const QSqlDatabase &db,
    const Organization &organization, const MediaNames &names, ListingRows &rows,
    const QStringList *onlyIds = nullptr);

// The given projects as records, in the given order; ids the organisation lacks are left
// out.
std::expected<QList<Project>, ServerError> readProjects(const QSqlDatabase &db,
    const Organization &organization, const MediaNames &names, const QStringList &onlyIds);

} // namespace vellora::server
