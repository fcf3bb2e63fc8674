#pragma once

#include "support/throwaway_postgres.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

namespace vellora::test {

// A connection named `connection` to `database` on the throwaway cluster, opened when it
// can be (lastError() says why not).
inline QSqlDatabase openPostgres(
    const ThrowawayPostgres &postgres, const QString &connection, const QString &database)
{
    QSqlDatabase db = QSqlDatabase::contains(connection)
        ? QSqlDatabase::database(connection, false)
        : QSqlDatabase::addDatabase(u"QPSQL"_qs, connection);
    db.setHostName(postgres.socketFolder());
    db.setUserName(QString::fromLatin1(ThrowawayPostgres::user));
    db.setDatabaseName(database);
    if (!db.isOpen())
        db.open();
    return db;
}

// Makes the database `name` on the cluster; empty, or why it could not.
inline QString createPostgresDatabase(const ThrowawayPostgres &postgres, const QString &name)
{
    const QString connection = u"create-"_qs + name;
    QString error;
    {
        QSqlDatabase admin = openPostgres(postgres, connection, u"postgres"_qs);
        QSqlQuery create(admin);
        if (!admin.isOpen())
            error = admin.lastError().text();
        else if (!create.exec(u"CREATE DATABASE "_qs + name))
            error = create.lastError().text();
    }
    QSqlDatabase::removeDatabase(connection);
    return error;
}

// The server's database as the tests look into it: "portfolio" on the cluster when the
// tests run on PostgreSQL, else the data folder's SQLite file.
inline QSqlDatabase openServerDatabase(
    const ThrowawayPostgres *postgres, const QString &connection, const QString &dataDir)
{
    if (postgres)
        return openPostgres(*postgres, connection, u"portfolio"_qs);
    if (QSqlDatabase::contains(connection))
        return QSqlDatabase::database(connection);
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, connection);
    db.setDatabaseName(dataDir + u"/portfolio.db"_qs);
    db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=10000"_qs);
    db.open();
    return db;
}

} // namespace vellora::test
