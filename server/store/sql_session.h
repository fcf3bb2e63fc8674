#pragma once

#include "common/server_error.h"
#include "store/database_target.h"

#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QThread>
#include <QVariantList>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace vellora::server {

// One connection to the server's database, the only place that knows where SQLite and
// PostgreSQL differ. Both take "?" placeholders (Qt SQL numbers them for PostgreSQL) and
// both take INSERT ... ON CONFLICT (SQLite since 3.24), so the repositories write their
// statements once; table definitions are written for SQLite and translated here.
class SqlSession final
{
public:
    // Opens the target's database, or says why it cannot.
    static std::expected<std::unique_ptr<SqlSession>, ServerError> open(
        const DatabaseTarget &target);
    // Another connection to the same database for the calling thread (Qt's connections
    // belong to the thread that made them). It is made again on first use when the
    // database is away now.
    std::unique_ptr<SqlSession> connectAgain(const DatabaseTarget &target) const;
    ~SqlSession();
    Q_DISABLE_COPY_MOVE(SqlSession)

    bool isPostgres() const { return m_postgres; }
    // The connection, made again first when it was lost.
    QSqlDatabase connection();
    // A table definition written for SQLite, in this database's dialect.
    QString tableDefinition(const char *statement) const;

private:
    SqlSession(const QString &connectionName, bool postgres);

    QString m_connectionName;
    bool m_postgres = false;
};

qint64 nowMs();
ServerError databaseError(const QString &message);
// The server's error for a failed statement; a PostgreSQL connection found lost is closed,
// to be made again on the next use.
ServerError sqlError(const QSqlDatabase &db, const QSqlError &error);

// Runs one statement with its "?" values bound in order.
std::expected<QSqlQuery, ServerError> run(
    const QSqlDatabase &db, const QString &sql, const QVariantList &values = {});

// Statements that run once for each row of a batch, each prepared only once: PostgreSQL's
// driver otherwise prepares, runs and drops a statement for every run.
class PreparedStatements final
{
public:
    // The result of a run, valid until the same statement runs again.
    class Result final
    {
    public:
        explicit Result(QSqlQuery &query)
            : m_query(&query)
        {
        }
        bool next() { return m_query->next(); }
        QVariant value(int index) const { return m_query->value(index); }
        int numRowsAffected() const { return m_query->numRowsAffected(); }

    private:
        QSqlQuery *m_query;
    };

    explicit PreparedStatements(const QSqlDatabase &db)
        : m_db(db)
    {
    }

    std::expected<Result, ServerError> run(const QString &sql, const QVariantList &values = {});

private:
    QSqlDatabase m_db;
    std::map<QString, std::unique_ptr<QSqlQuery>> m_queries;
};

// Runs a write again when it lost a race that the database undid (PostgreSQL only).
template<typename Operation> auto retrying(Operation &&operation) -> decltype(operation())
{
    for (int attempt = 1;; ++attempt) {
        auto result = operation();
        if (result || result.error().kind != ServerErrorKind::Conflict || attempt == 5)
            return result;
        QThread::msleep(QRandomGenerator::global()->bounded(5, 20) * attempt);
    }
}

// Keys of PostgreSQL's advisory locks, which this server's processes take on one database.
constexpr qint64 schemaLockKey = 0x56454c4c4f524101; // creating or upgrading the schema
constexpr qint64 writerLockKey = 0x56454c4c4f524102; // an import, against listings

// Rolls back unless committed, so an early return never leaves a transaction open.
class Transaction final
{
public:
    enum Mode { Read, Write, Exclusive };

    // SQLite: Write takes the write lock at once, since a read lock upgraded later could
    // fail at once instead of waiting when another process writes. PostgreSQL: Exclusive
    // waits for the readers of listings (and they for it) through an advisory lock, so
    // that an import's time is after every answer that did not include it, as with
    // SQLite's exclusive lock; rows are guarded by the constraints and row locks.
    Transaction(const QSqlDatabase &db, Mode mode, qint64 lockKey = writerLockKey);
    ~Transaction();
    Q_DISABLE_COPY_MOVE(Transaction)

    const std::optional<ServerError> &error() const { return m_error; }
    std::expected<void, ServerError> commit();

private:
    void waitLongerAsWriter();
    static constexpr int minimumWriterWaitMs = 2000;

    QSqlDatabase m_db;
    std::optional<ServerError> m_error;
    bool m_done = false;
    int m_readerWaitMs = -1; // to set back when done
};

// Runs `work(statements)` in a transaction of the given mode and commits what it did,
// again when it lost a race; an error from `work` undoes it all.
template<typename Work>
auto inTransaction(const QSqlDatabase &db, Transaction::Mode mode, Work &&work)
    -> decltype(work(std::declval<PreparedStatements &>()))
{
    using Result = decltype(work(std::declval<PreparedStatements &>()));
    return retrying([&]() -> Result {
        Transaction transaction(db, mode);
        if (transaction.error())
            return std::unexpected(*transaction.error());
        PreparedStatements statements(db);
        auto result = work(statements);
        if (!result)
            return result;
        if (auto committed = transaction.commit(); !committed)
            return std::unexpected(committed.error());
        return result;
    });
}

// Qt SQL binds a null QString as NULL; the text columns hold "" for "none".
inline QString nonNull(const QString &text)
{
    return text.isNull() ? u""_qs : text;
}

inline QString nullToEmpty(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

inline std::optional<qint64> optionalMs(const QVariant &value)
{
    return value.isNull() ? std::nullopt : std::optional<qint64>(value.toLongLong());
}

} // namespace vellora::server
