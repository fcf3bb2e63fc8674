#include "store/row_cursor.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVector>
#include <sqlite3.h>

namespace vellora::server {

namespace {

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
        if (sqlite3_prepare_v2(m_handle, utf8.constData(), int(utf8.size()), &m_statement, nullptr)
            != SQLITE_OK)
            return fail();
        for (qsizetype i = 0; i < values.size(); ++i) {
            const QVariant &value = values.at(i);
            int bound = SQLITE_OK;
            if (value.isNull()) {
                bound = sqlite3_bind_null(m_statement, int(i) + 1);
            } else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
                bound = sqlite3_bind_int64(m_statement, int(i) + 1, value.toLongLong());
            } else {
                const QByteArray text = value.toString().toUtf8();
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
        m_error = m_toError(QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(m_handle)),
            QSqlError::StatementError, QString::number(sqlite3_extended_errcode(m_handle))));
        return false;
    }

    sqlite3 *m_handle = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    RowCursor::ErrorMapper m_toError;
    std::optional<ServerError> m_error;
};

class QueryCursor final : public RowCursor
{
public:
    QueryCursor(const QSqlDatabase &db, const RowCursor::ErrorMapper &toError)
        : m_query(db)
        , m_toError(toError)
    {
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
        if (m_query.lastError().isValid())
            fail();
        return false;
    }
    std::string_view text(int column) override
    {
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
        if (sqlite3 *sqlite = *static_cast<sqlite3 *const *>(handle.constData())) {
            auto cursor = std::make_unique<SqliteCursor>(sqlite, toError);
            if (!cursor->prepare(sql, values))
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
