/*
 * Turns the --database text into a DatabaseTarget and a target back into a short form for
 * messages. Parsing tries three forms in order: blank text, the sqlite: prefix, then one
 * PostgreSQL pattern whose captures are percent-decoded only after the split. The first problem
 * ends it with a usage error, and nothing is opened or connected here.
 */
#include "store/database_target.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace vellora::server {

namespace {

ServerError usageError(const QString &message)
{
    return ServerError { ServerErrorKind::Usage, message };
}

QString decoded(const QString &part)
{
    return QUrl::fromPercentEncoding(part.toUtf8());
}

} // namespace

QString DatabaseTarget::displayName() const
{
    if (kind == Kind::Sqlite)
        return path;
    QString text = u"postgresql://"_qs;
    if (!user.isEmpty())
        text += user + u'@';
    // A socket folder is encoded again, or its slashes would read as the start of the database
    // name: /run/pg is shown as %2Frun%2Fpg.
    text += host.startsWith(u'/') ? QString::fromUtf8(QUrl::toPercentEncoding(host)) : host;
    if (port >= 0)
        text += u':' + QString::number(port);
    return text + u'/' + name;
}

std::expected<DatabaseTarget, ServerError> parseDatabaseUrl(
    const QString &text, const QString &dataDir)
{
    DatabaseTarget target;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        target.path = QDir(dataDir).filePath(u"portfolio.db"_qs);
        return target;
    }
    if (trimmed.startsWith(u"sqlite:"_qs)) {
        target.path = trimmed.mid(7);
        // After the prefix is cut, ///abs/path loses two slashes and stays absolute, while
        // //data.db becomes the relative data.db.
        if (target.path.startsWith(u"//"_qs)) // sqlite:///abs/path
            target.path = target.path.mid(2);
        if (target.path.isEmpty())
            return std::unexpected(usageError(u"--database sqlite: needs a file path"_qs));
        return target;
    }

    // The host may be empty, the database name may not; an encoded slash (%2F) passes the host
    // group, which a plain one would end.
    static const QRegularExpression pattern(
        u"^postgres(?:ql)?://(?:([^@/]*)@)?([^/:?]*)(?::([0-9]+))?/([^/?]+)(?:\\?(.*))?$"_qs);
    const auto match = pattern.match(trimmed);
    if (!match.hasMatch())
        return std::unexpected(usageError(u"--database needs sqlite:PATH or "
                                          "postgresql://USER@HOST:PORT/DATABASE"_qs));
    target.kind = DatabaseTarget::Kind::Postgres;
    const QString userInfo = match.captured(1);
    if (userInfo.contains(u':'))
        return std::unexpected(usageError(u"--database must not hold a password; give it in "
                                          "PGPASSWORD or ~/.pgpass"_qs));
    target.user = decoded(userInfo);
    target.host = decoded(match.captured(2));
    // Without a port the field keeps -1; toInt also fails on digits too many for an int.
    if (!match.captured(3).isEmpty()) {
        bool ok = false;
        target.port = match.captured(3).toInt(&ok);
        if (!ok || target.port < 1 || target.port > 65535)
            return std::unexpected(usageError(u"--database: the port is not a port"_qs));
    }
    target.name = decoded(match.captured(4));
    const QUrlQuery query(match.captured(5));
    // Parameters are applied after the address, so host= replaces the host before it, and of a
    // repeated host or sslmode the last one wins.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == u"host"_qs) {
            target.host = value;
        } else if (key == u"sslmode"_qs) {
            static const QRegularExpression modes(
                u"^(disable|allow|prefer|require|verify-ca|verify-full)$"_qs);
            if (!modes.match(value).hasMatch())
                return std::unexpected(usageError(u"--database: unknown sslmode"_qs));
            target.sslMode = value;
        } else if (key == u"password"_qs) {
            return std::unexpected(usageError(u"--database must not hold a password; give it in "
                                              "PGPASSWORD or ~/.pgpass"_qs));
        } else {
            return std::unexpected(
                usageError(u"--database: unknown parameter '"_qs + key.left(40) + u"'"_qs));
        }
    }
    return target;
}

} // namespace vellora::server
