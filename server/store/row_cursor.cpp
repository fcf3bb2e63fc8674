/*
 * Runs one SQL statement and hands its rows out one at a time, through SQLite's C library, a
 * PostgreSQL cursor or QSqlQuery. `RowCursor::open` chooses between them by the type name of the
 * driver's native handle. It then prepares or runs the statement itself, so a statement the
 * database refuses comes back as the error and no cursor is returned. From there the caller
 * alternates `next` with `text` and `integer`, and reads columns only after `next` has returned
 * true. Once a cursor has recorded an error, its `next` stays false.
 */
#include "store/row_cursor.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVector>
#include <atomic>
#include <charconv>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace vellora::server {

namespace {

// Owns the prepared statement but only borrows the connection's handle, so the connection has to
// stay open until the cursor is destroyed.
class SqliteCursor final : public RowCursor
{
public:
    SqliteCursor(sqlite3 *handle, const RowCursor::ErrorMapper &toError)
        : m_handle(handle)
        , m_toError(toError)
    {
    }
    ~SqliteCursor() override { sqlite3_finalize(m_statement); }

    bool prepare(const QString &sql, const QVariantList &values)
    {
        const QByteArray utf8 = sql.toUtf8();
        // The length is counted in UTF-8 bytes, not in QString's characters: "é" is one character
        // but two bytes.
        if (sqlite3_prepare_v2(m_handle, utf8.constData(), int(utf8.size()), &m_statement, nullptr)
            != SQLITE_OK)
            return fail();
        // SQLite numbers its parameters from 1, so `values.at(0)` is bound to parameter 1.
        for (qsizetype i = 0; i < values.size(); ++i) {
            const QVariant &value = values.at(i);
            int bound = SQLITE_OK;
            if (value.isNull()) {
                bound = sqlite3_bind_null(m_statement, int(i) + 1);
            } else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
                // Integers keep their type. Bound as text, one would never equal an integer
                // expression without column affinity, because SQLite ranks every number below
                // every text.
                bound = sqlite3_bind_int64(m_statement, int(i) + 1, value.toLongLong());
            } else {
                const QByteArray text = value.toString().toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes. `text` is gone at the end of this
                // round, long before the first sqlite3_step reads them.
                bound = sqlite3_bind_text(
                    m_statement, int(i) + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            }
            if (bound != SQLITE_OK)
                return fail();
        }
        return true;
    }

    bool next() override
    {
        // SQL that is empty or only a comment prepares with SQLITE_OK to a null statement, which
        // then reads as a result without rows.
        if (m_error || !m_statement)
            return false;
        const int stepped = sqlite3_step(m_statement);
        if (stepped == SQLITE_ROW)
            return true;
        if (stepped != SQLITE_DONE)
            fail();
        return false;
    }
    std::string_view text(int column) override
    {
        // The text is asked for before its length: this call may convert the value to UTF-8, and
        // sqlite3_column_bytes then counts the converted form. A null pointer here means a NULL
        // column.
        const auto *bytes
            = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return bytes ? std::string_view(bytes, size_t(sqlite3_column_bytes(m_statement, column)))
                     : std::string_view();
    }
    qint64 integer(int column) override { return sqlite3_column_int64(m_statement, column); }
    std::optional<ServerError> error() const override { return m_error; }

private:
    bool fail()
    {
        // The message and code belong to the latest call on the handle, so they are read before
        // anything else uses it.
        m_error = m_toError(QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(m_handle)),
            QSqlError::StatementError, QString::number(sqlite3_extended_errcode(m_handle))));
        return false;
    }

    sqlite3 *m_handle = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    RowCursor::ErrorMapper m_toError;
    std::optional<ServerError> m_error;
};

// On PostgreSQL through a cursor of the transaction, a batch of rows at a time: the whole
// result at once would be held twice (by libpq and by the text written from it), and a
// result per row costs an allocation per row.
class PostgresCursor final : public RowCursor
{
public:
    static constexpr int batch = 2000;

    PostgresCursor(PGconn *connection, const RowCursor::ErrorMapper &toError)
        : m_connection(connection)
        , m_toError(toError)
    {
    }
    ~PostgresCursor() override
    {
        PQclear(m_result);
        // Closing a cursor that was never declared would be an error, and in PostgreSQL an error
        // aborts the whole transaction around it.
        if (m_declared)
            PQclear(PQexec(m_connection, QByteArray("CLOSE " + m_name).constData()));
    }

    // Needs a transaction already begun on the connection, as PostgreSQL refuses this form of
    // DECLARE outside one. The first batch is fetched here too, so an error in it is reported by
    // `open`.
    bool open(const QString &sql, const QVariantList &values)
    {
        // Shared by all cursors and atomic, so two that are open in one transaction, or made on
        // different threads, get different names.
        static std::atomic<quint64> cursors = 0;
        m_name = "vellora_rows_" + QByteArray::number(++cursors);
        // "?" placeholders numbered the way PostgreSQL takes them.
        QByteArray statement = "DECLARE " + m_name + " NO SCROLL CURSOR FOR ";
        int number = 0;
        // "a = ? AND b = ?" becomes "a = $1 AND b = $2". Each question mark is counted, so the
        // statement may hold them only as placeholders.
        for (const char c : sql.toUtf8())
            statement += c == '?' ? "$" + QByteArray::number(++number) : QByteArray(1, c);
        QList<QByteArray> texts;
        QList<const char *> pointers;
        // `texts` owns the bytes that `pointers` refers to and must outlive PQexecParams. A null
        // value takes a place here as well, so the indexes of both lists agree; its null pointer
        // is what libpq sends as NULL.
        for (const QVariant &value : values)
            texts.append(value.toString().toUtf8());
        for (qsizetype i = 0; i < values.size(); ++i)
            pointers.append(values.at(i).isNull() ? nullptr : texts.at(i).constData());
        PGresult *declared = PQexecParams(m_connection, statement.constData(), int(values.size()),
            nullptr, pointers.constData(), nullptr, nullptr, 0);
        const bool ok = PQresultStatus(declared) == PGRES_COMMAND_OK;
        if (!ok)
            fail(declared);
        PQclear(declared);
        // Set before the first fetch, so that the destructor closes the cursor even when that
        // fetch fails.
        m_declared = ok;
        return ok && fetch();
    }

    bool next() override
    {
        if (m_error || !m_result)
            return false;
        if (++m_row < m_rows)
            return true;
        // A batch that is not full was the last one. With 4500 rows the batches are 2000, 2000 and
        // 500, and no fourth FETCH is sent. With exactly 2000 the second FETCH brings no rows, and
        // the test of `m_rows` below ends the reading.
        if (m_rows < batch || !fetch())
            return false;
        m_row = 0;
        return m_rows > 0;
    }
    std::string_view text(int column) override
    {
        if (PQgetisnull(m_result, m_row, column))
            return {};
        return { PQgetvalue(m_result, m_row, column),
            size_t(PQgetlength(m_result, m_row, column)) };
    }
    qint64 integer(int column) override
    {
        const std::string_view digits = text(column);
        qint64 value = 0;
        // Values arrive as text, so "42" is parsed here. A NULL gives no digits and leaves 0.
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return value;
    }
    std::optional<ServerError> error() const override { return m_error; }

private:
    bool fetch()
    {
        // The old batch is freed before the next is requested, so only one is held at a time. This
        // is what ends the life of the views handed out by `text`.
        PQclear(m_result);
        const QByteArray command = "FETCH " + QByteArray::number(batch) + " FROM " + m_name;
        m_result = PQexec(m_connection, command.constData());
        // One before the first row, because `next` advances before it tests.
        m_row = -1;
        m_rows = 0;
        if (PQresultStatus(m_result) != PGRES_TUPLES_OK) {
            fail(m_result);
            PQclear(m_result);
            // Null makes `next` stop and keeps the destructor from clearing the same result twice.
            m_result = nullptr;
            return false;
        }
        m_rows = PQntuples(m_result);
        return true;
    }
    void fail(const PGresult *result)
    {
        // There may be no result at all, for instance when the connection is lost, and then the
        // error has no SQLSTATE to pass on.
        const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        m_error = m_toError(QSqlError(QString(), QString::fromUtf8(PQerrorMessage(m_connection)),
            QSqlError::StatementError, QString::fromLatin1(state ? state : "")));
    }

    PGconn *m_connection = nullptr;
    RowCursor::ErrorMapper m_toError;
    QByteArray m_name;
    bool m_declared = false;
    PGresult *m_result = nullptr;
    int m_row = -1;
    int m_rows = 0;
    std::optional<ServerError> m_error;
};

// Works with any Qt driver. Each text is converted when first asked for and kept in `m_texts`,
// with `m_read` telling which columns belong to the current row.
class QueryCursor final : public RowCursor
{
public:
    QueryCursor(const QSqlDatabase &db, const RowCursor::ErrorMapper &toError)
        : m_query(db)
        , m_toError(toError)
    {
        // Must be set before the query is prepared; it lets the driver drop rows already passed.
        m_query.setForwardOnly(true);
    }

    bool run(const QString &sql, const QVariantList &values)
    {
        if (!m_query.prepare(sql))
            return fail();
        for (const QVariant &value : values)
            m_query.addBindValue(value);
        if (!m_query.exec())
            return fail();
        m_texts.resize(m_query.record().count());
        m_read.resize(m_texts.size());
        return true;
    }

    bool next() override
    {
        if (m_error)
            return false;
        if (m_query.next()) {
            m_read.fill(false);
            return true;
        }
        // QSqlQuery returns false both at the end and on a failure; only its last error tells them
        // apart.
        if (m_query.lastError().isValid())
            fail();
        return false;
    }
    std::string_view text(int column) override
    {
        // A second read of a column must not convert again: replacing the bytes would leave an
        // earlier view of the same row dangling.
        if (!m_read.at(column)) {
            m_texts[column] = m_query.value(column).toString().toUtf8();
            m_read[column] = true;
        }
        return { m_texts.at(column).constData(), size_t(m_texts.at(column).size()) };
    }
    qint64 integer(int column) override { return m_query.value(column).toLongLong(); }
    std::optional<ServerError> error() const override { return m_error; }

private:
    bool fail()
    {
        m_error = m_toError(m_query.lastError());
        return false;
    }

    QSqlQuery m_query;
    RowCursor::ErrorMapper m_toError;
    QList<QByteArray> m_texts;
    QList<bool> m_read;
    std::optional<ServerError> m_error;
};

} // namespace

std::expected<std::unique_ptr<RowCursor>, ServerError> RowCursor::open(const QSqlDatabase &db,
    const QString &sql, const QVariantList &values, const ErrorMapper &toError)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        // The variant holds the pointer itself, so its data is a pointer to that pointer. A null
        // handle falls through to QueryCursor.
        if (sqlite3 *sqlite = *static_cast<sqlite3 *const *>(handle.constData())) {
            auto cursor = std::make_unique<SqliteCursor>(sqlite, toError);
            // `prepare` returns false only through `fail`, so the error is set whenever it is read
            // here.
            if (!cursor->prepare(sql, values))
                return std::unexpected(*cursor->error());
            return cursor;
        }
    }
    // Qt names the type by libpq's struct behind the PGconn typedef.
    if (handle.isValid()
        && (qstrcmp(handle.typeName(), "pg_conn*") == 0
            || qstrcmp(handle.typeName(), "PGconn*") == 0)) {
        PGconn *postgres = *static_cast<PGconn *const *>(handle.constData());
        // A result that Qt's driver is still reading would refuse another command; Qt
        // itself finishes it before its next statement.
        if (postgres && PQtransactionStatus(postgres) != PQTRANS_ACTIVE) {
            auto cursor = std::make_unique<PostgresCursor>(postgres, toError);
            if (!cursor->open(sql, values))
                return std::unexpected(*cursor->error());
            return cursor;
        }
    }
    auto cursor = std::make_unique<QueryCursor>(db, toError);
    if (!cursor->run(sql, values))
        return std::unexpected(*cursor->error());
    return cursor;
}

} // namespace vellora::server
