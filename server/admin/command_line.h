#pragma once

#include "common/server_error.h"
#include "store/database_target.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <expected>
#include <optional>
#include <variant>

namespace vellora::server {

struct ServeOptions
{
    QString dataDir;
    DatabaseTarget database; // default: the SQLite file in dataDir
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 9002;
    QString certificatePath;
    QString keyPath;
    QUrl publicUrl; // empty: https://localhost:PORT
    bool withSample = true;
    std::optional<int> linkDays; // empty: links never expire
    int idleTimeoutSeconds = 15;
    int requestTimeoutSeconds = 20;
    int headTimeoutSeconds = 10;
    int maxConnections = 256;
    int maxConnectionsPerAddress = 32; // 0: no cap (behind a trusted reverse proxy)
    int maxRequestsPerConnection = 1000;
    int workers = 0; // 0: from the number of cores
    int ioThreads = 0; // 0: from the number of cores
};

struct AddCodeOptions
{
    QString dataDir;
    DatabaseTarget database; // default: the SQLite file in dataDir
    QString organization; // empty: the first one
    QString email; // empty: the code works with any address
    bool withSample = true;
    bool create = false; // make the data folder when it does not exist
};

// Exactly one of the three says which codes to revoke.
struct RevokeCodeOptions
{
    QString dataDir;
    DatabaseTarget database; // default: the SQLite file in dataDir
    QString code;
    std::optional<qint64> id;
    QString email;
};

struct ListCodesOptions
{
    QString dataDir;
    DatabaseTarget database; // default: the SQLite file in dataDir
};

struct RevokeLinkOptions
{
    QString dataDir;
    DatabaseTarget database; // default: the SQLite file in dataDir
    QString link; // the whole address or its token
};

struct ImportOptions
{
    QString dataDir;
    DatabaseTarget database; // default: the SQLite file in dataDir
    QString file;
    bool withSample = true;
    bool create = false;
};

struct HelpRequest
{
};

using Command = std::variant<ServeOptions, AddCodeOptions, RevokeCodeOptions, ListCodesOptions,
    RevokeLinkOptions, ImportOptions, HelpRequest>;

// `arguments` without the program name. The error's message is one line for stderr.
std::expected<Command, ServerError> parseCommandLine(const QStringList &arguments);
QString usage();

} // namespace vellora::server
