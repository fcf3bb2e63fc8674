#pragma once

#include "common/server_error.h"

#include <QString>
#include <expected>

namespace vellora::server {

// Where the server keeps its data: an SQLite file (one machine) or a PostgreSQL database
// that several server processes share.
struct DatabaseTarget
{
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString path; // the SQLite file
    QString host; // a host name, an address or a Unix-socket folder; empty: libpq's default
    int port = -1; // -1: libpq's default
    QString user; // empty: libpq's default (the login name)
    QString name; // the PostgreSQL database
    QString sslMode; // empty: libpq's default

    // How long the database may keep a caller waiting. The command-line tools wait long
    // for each other; the server's workers give up soon and answer 503 instead.
    int connectTimeoutSeconds = 5; // PostgreSQL: making a connection
    int statementTimeoutSeconds = 0; // PostgreSQL: one statement; 0: no limit
    int keepaliveSeconds = 10; // PostgreSQL: TCP keepalive idle time, then 3 probes 5 s apart
    int busyTimeoutMs = 10000; // SQLite: waiting for another process's lock

    // For messages: never holds a password, since none is ever given here.
    QString displayName() const;
};

// `text` empty: the SQLite file in the data folder. Otherwise "sqlite:PATH" or
// "postgresql://[USER@]HOST[:PORT]/DB[?host=SOCKET-FOLDER&sslmode=MODE]", where HOST may
// also be a percent-encoded socket folder. A password in the address is refused: it would
// show in the process list and the shell's history.
std::expected<DatabaseTarget, ServerError> parseDatabaseUrl(
    const QString &text, const QString &dataDir);

} // namespace vellora::server
