#pragma once

#include "common/server_error.h"
#include "store/sql_session.h"

#include <expected>

namespace vellora::server {

// Creates the schema of a new database or brings an older one up to date, in one
// exclusive transaction: of processes that start together exactly one upgrades. A
// database written by a newer server is refused.
std::expected<void, ServerError> migrateSchema(SqlSession &session);

} // namespace vellora::server
