#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <expected>
#include <variant>

namespace vellora::server {

struct ServeOptions
{
    QString dataDir;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 9002;
    QString certificatePath;
    QString keyPath;
    QUrl publicUrl; // empty: https://localhost:PORT
    bool withSample = true;
};

struct AddCodeOptions
{
    QString dataDir;
    QString organization; // empty: the first one
    QString email; // empty: the code works with any address
    bool withSample = true;
};

struct RevokeCodeOptions
{
    QString dataDir;
    QString code;
};

struct ImportOptions
{
    QString dataDir;
    QString file;
    bool withSample = true;
};

struct HelpRequest
{
};

using Command
    = std::variant<ServeOptions, AddCodeOptions, RevokeCodeOptions, ImportOptions, HelpRequest>;

// `arguments` without the program name. The error is one line for stderr.
std::expected<Command, QString> parseCommandLine(const QStringList &arguments);
QString usage();

} // namespace vellora::server
