#pragma once

#include "common/server_error.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QVariantList>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

namespace vellora::server {

// The rows of one statement, with texts read as UTF-8 in place. Qt's SQLite driver makes
// a new UTF-16 string of every text it reads, and a listing turns each back into UTF-8:
// for a large portfolio that was most of the listing's time. On SQLite and PostgreSQL the
// rows come straight from the database's own library on the connection's handle (so
// within its transaction); on other databases through Qt SQL.
class RowCursor
{
public:
    // Turns a driver's error into the server's; SQLite's own errors arrive in Qt's form,
    // with the extended result code as the native code.
    using ErrorMapper = std::function<ServerError(const QSqlError &)>;

    // `values` bind the statement's "?" placeholders in order.
    static std::expected<std::unique_ptr<RowCursor>, ServerError> open(const QSqlDatabase &db,
        const QString &sql, const QVariantList &values, const ErrorMapper &toError);
    virtual ~RowCursor() = default;

    // The next row; false after the last one or on an error, which `error` then holds.
    virtual bool next() = 0;
    // Valid until the next call of `next`; a NULL reads as "".
    virtual std::string_view text(int column) = 0;
    virtual qint64 integer(int column) = 0;
    virtual std::optional<ServerError> error() const = 0;
};

} // namespace vellora::server
