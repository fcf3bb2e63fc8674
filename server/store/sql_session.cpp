#include "store/sql_session.h"

#include "common/server_logging.h"

#include <QDateTime>
#include <QSqlError>
#include <QUuid>

namespace vellora::server {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

ServerError databaseError(const QString &message)
{
    return ServerError { ServerErrorKind::Database, message };
}

namespace {

bool isPostgres(const QSqlDatabase &db)
{
    return db.driverName() == u"QPSQL"_qs;
}

ServerError unavailable(const QString &detail)
{
    return ServerError { ServerErrorKind::Unavailable,
        u"the database cannot be reached: "_qs + detail.simplified() };
}

// True when the connection itself is gone, as opposed to a statement that failed.
bool connectionLost(const QSqlDatabase &db)
{
    if (!db.isOpen())
        return true;
    QSqlQuery probe(db);
    if (probe.exec(u"SELECT 1"_qs))
        return false;
    // Inside a transaction that a failed statement ended, the connection still works.
    return probe.lastError().nativeErrorCode() != u"25P02"_qs;
}

// SQLite's "busy" and "locked", also in their extended forms: another process holds the
// lock longer than the busy time-out.
bool isSqliteBusy(const QString &code)
{
    bool ok = false;
    const int primary = code.toInt(&ok) & 0xff;
    return ok && (primary == 5 || primary == 6);
}

// PostgreSQL: a statement that ran out of time (57014), a lock not granted (55P03), a
// server shutting down (57P01..57P03) or a connection fault (08...).
bool isPostgresPassing(const QString &state)
{
    return state == u"57014"_qs || state == u"55P03"_qs || state.startsWith(u"57P"_qs)
        || state.startsWith(u"08"_qs);
}

// A full disk (SQLite's SQLITE_FULL, PostgreSQL's disk_full): passing once room is made,
// and nothing was written.
bool isDiskFull(const QSqlDatabase &db, const QString &code)
{
    if (isPostgres(db))
        return code == u"53100"_qs;
    bool ok = false;
    return (code.toInt(&ok) & 0xff) == 13 && ok;
}

// A connection of the target's kind with its settings, not opened yet.
QSqlDatabase addConnection(const QString &name, const DatabaseTarget &target)
{
    const bool postgres = target.kind == DatabaseTarget::Kind::Postgres;
    QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? u"QPSQL"_qs : u"QSQLITE"_qs, name);
    if (!db.isValid())
        return db;
    if (postgres) {
        db.setHostName(target.host);
        if (target.port >= 0)
            db.setPort(target.port);
        db.setUserName(target.user);
        db.setDatabaseName(target.name);
        // No password here: libpq reads PGPASSWORD or ~/.pgpass itself. Notices
        // ("already exists, skipping") would only add noise to the log. Keepalives find a
        // server that vanished behind a cut network; the statement time-out frees a
        // connection that waits on a lock without end.
        QString serverOptions = u"-cclient_min_messages=warning"_qs;
        if (target.statementTimeoutSeconds > 0)
            serverOptions += u" -cstatement_timeout="_qs
                + QString::number(target.statementTimeoutSeconds * 1000) + u" -clock_timeout="_qs
                + QString::number(target.statementTimeoutSeconds * 1000);
        QString options = u"connect_timeout="_qs + QString::number(target.connectTimeoutSeconds)
            + u";application_name=vellora-server;keepalives=1;keepalives_idle="_qs
            + QString::number(target.keepaliveSeconds)
            + u";keepalives_interval=5;keepalives_count=3;options='"_qs + serverOptions + u"'"_qs;
        if (!target.sslMode.isEmpty())
            options += u";sslmode="_qs + target.sslMode;
        db.setConnectOptions(options);
    } else {
        db.setDatabaseName(target.path);
        db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT="_qs + QString::number(target.busyTimeoutMs));
    }
    return db;
}

// SQLite checks foreign keys only when each connection asks it to.
std::expected<QSqlQuery, ServerError> checkForeignKeys(const QSqlDatabase &db, bool postgres)
{
    return postgres ? QSqlQuery() : run(db, u"PRAGMA foreign_keys = ON"_qs);
}

} // namespace

ServerError sqlError(const QSqlDatabase &db, const QSqlError &error)
{
    const QString state = error.nativeErrorCode();
    if (!isPostgres(db) && isSqliteBusy(state))
        return ServerError { ServerErrorKind::Unavailable,
            u"the database is busy: "_qs + error.text().simplified() };
    if (isDiskFull(db, state))
        return ServerError { ServerErrorKind::Unavailable,
            u"the database's disk is full: "_qs + error.text().simplified() };
    if (isPostgres(db) && isPostgresPassing(state)) {
        if (connectionLost(db)) {
            QSqlDatabase lost = db;
            lost.close(); // made again on the next use
        }
        return unavailable(error.text());
    }
    // Serialization failure, deadlock: the transaction was undone and may be run again.
    if (state == u"40001"_qs || state == u"40P01"_qs)
        return ServerError { ServerErrorKind::Conflict, u"database conflict: "_qs + error.text() };
    if (isPostgres(db) && connectionLost(db)) {
        QSqlDatabase lost = db;
        lost.close(); // made again on the next use
        return unavailable(error.text());
    }
    return databaseError(u"database error: "_qs + error.text());
}

std::expected<QSqlQuery, ServerError> run(
    const QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    if (!db.isOpen())
        return std::unexpected(unavailable(db.lastError().text()));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Without values, in one go: PostgreSQL cannot prepare BEGIN or COMMIT.
    if (values.isEmpty()) {
        if (!query.exec(sql))
            return std::unexpected(sqlError(db, query.lastError()));
        return query;
    }
    if (!query.prepare(sql))
        return std::unexpected(sqlError(db, query.lastError()));
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        return std::unexpected(sqlError(db, query.lastError()));
    return query;
}

std::expected<PreparedStatements::Result, ServerError> PreparedStatements::run(
    const QString &sql, const QVariantList &values)
{
    if (!m_db.isOpen())
        return std::unexpected(unavailable(m_db.lastError().text()));
    auto &query = m_queries[sql];
    if (!query) {
        query = std::make_unique<QSqlQuery>(m_db);
        query->setForwardOnly(true);
        if (!query->prepare(sql)) {
            const QSqlError error = query->lastError();
            query.reset();
            return std::unexpected(sqlError(m_db, error));
        }
    }
    for (qsizetype i = 0; i < values.size(); ++i)
        query->bindValue(int(i), values.at(i));
    if (!query->exec())
        return std::unexpected(sqlError(m_db, query->lastError()));
    return Result(*query);
}

Transaction::Transaction(const QSqlDatabase &db, Mode mode, qint64 lockKey)
    : m_db(db)
{
    static const QString sqlite[] = { u"BEGIN"_qs, u"BEGIN IMMEDIATE"_qs, u"BEGIN EXCLUSIVE"_qs };
    const bool postgres = isPostgres(m_db);
    if (!postgres && mode != Read)
        waitLongerAsWriter();
    auto begun = run(m_db, postgres ? u"BEGIN"_qs : sqlite[mode]);
    if (begun && postgres && mode != Write) {
        begun = run(m_db,
            (mode == Read ? u"SELECT pg_advisory_xact_lock_shared("_qs
                          : u"SELECT pg_advisory_xact_lock("_qs)
                + QString::number(lockKey) + u')');
    }
    if (!begun)
        m_error = begun.error();
}

Transaction::~Transaction()
{
    if (!m_error && !m_done)
        (void)run(m_db, u"ROLLBACK"_qs);
    if (m_readerWaitMs >= 0)
        (void)run(m_db, u"PRAGMA busy_timeout = "_qs + QString::number(m_readerWaitMs));
}

std::expected<void, ServerError> Transaction::commit()
{
    m_done = true;
    auto committed = run(m_db, u"COMMIT"_qs);
    if (!committed) {
        (void)run(m_db, u"ROLLBACK"_qs);
        return std::unexpected(committed.error());
    }
    return {};
}

// SQLite: a writer waits several times as long as a reader for the lock. Writers queue
// behind each other and each holds the lock only briefly, so a short wait refused
// ordinary concurrent writes; a reader that finds the database held answers 503 soon.
void Transaction::waitLongerAsWriter()
{
    auto current = run(m_db, u"PRAGMA busy_timeout"_qs);
    if (!current || !current->next())
        return;
    m_readerWaitMs = current->value(0).toInt();
    const int writerWaitMs = std::max(m_readerWaitMs * 8, minimumWriterWaitMs);
    if (writerWaitMs != m_readerWaitMs)
        (void)run(m_db, u"PRAGMA busy_timeout = "_qs + QString::number(writerWaitMs));
    else
        m_readerWaitMs = -1;
}

SqlSession::SqlSession(const QString &connectionName, bool postgres)
    : m_connectionName(connectionName)
    , m_postgres(postgres)
{
}

QSqlDatabase SqlSession::connection()
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.isOpen()) {
        if (db.open()) {
            qCInfo(lcServer) << "Connected to the database again";
            (void)checkForeignKeys(db, m_postgres);
        }
    }
    return db;
}

std::unique_ptr<SqlSession> SqlSession::connectAgain(const DatabaseTarget &target) const
{
    const QString name = u"vellora-server-"_qs + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<SqlSession> session(new SqlSession(name, m_postgres));
    QSqlDatabase db = addConnection(name, target);
    if (db.open()) {
        (void)checkForeignKeys(db, m_postgres);
    } else {
        qCWarning(lcServer).noquote()
            << "Cannot connect to the database now:" << db.lastError().text().simplified();
    }
    return session;
}

SqlSession::~SqlSession()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::expected<std::unique_ptr<SqlSession>, ServerError> SqlSession::open(
    const DatabaseTarget &target)
{
    const QString name = u"vellora-server-"_qs + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool postgres = target.kind == DatabaseTarget::Kind::Postgres;
    std::unique_ptr<SqlSession> session(new SqlSession(name, postgres));
    {
        QSqlDatabase db = addConnection(name, target);
        if (!db.isValid())
            return std::unexpected(databaseError(postgres
                    ? u"the PostgreSQL driver of Qt SQL is not installed (libqt6sql6-psql)"_qs
                    : u"the SQLite driver of Qt SQL is not installed"_qs));
        if (postgres) {
            if (!db.open())
                return std::unexpected(ServerError { ServerErrorKind::Unavailable,
                    u"cannot connect to "_qs + target.displayName() + u": "_qs
                        + db.lastError().text().simplified() });
        } else {
            if (!db.open())
                return std::unexpected(ServerError { ServerErrorKind::Io,
                    u"cannot open "_qs + target.path + u": "_qs + db.lastError().text() });
            if (auto pragma = checkForeignKeys(db, false); !pragma)
                return std::unexpected(pragma.error());
        }
    }
    return session;
}

QString SqlSession::tableDefinition(const char *statement) const
{
    QString sql = QString::fromLatin1(statement);
    if (!m_postgres)
        return sql;
    sql.replace(
        u"INTEGER PRIMARY KEY"_qs, u"BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"_qs);
    sql.replace(u"INTEGER"_qs, u"BIGINT"_qs); // times in milliseconds need 64 bits
    sql.replace(u"BLOB"_qs, u"BYTEA"_qs);
    return sql;
}

} // namespace vellora::server
