/*
 * Turns the server's command-line arguments into one typed command, a request for help, or an
 * error in words for the user. The first argument picks a function, which registers its command's
 * options on a parser of its own, looks for help, and then checks arguments and values before
 * filling an options struct. Errors travel back as values through std::expected: nothing here
 * prints, exits or opens a file, and the first problem found ends the parsing. The small readers
 * for numbers, storage, addresses and positional arguments are shared, so the same mistake gets
 * the same words under different commands.
 */
#include "admin/command_line.h"

#include "base/email_validation.h"

#include <QCommandLineParser>
#include <tuple>

namespace vellora::server {

namespace {

// These objects serve both to register an option and to look it up later, which keeps the spelling
// of a name in one place. A third text, such as DIR, makes an option take a value; without one it
// is a plain flag. An option must be in the list its command gives to parse() before that command
// may read it.
const QCommandLineOption dataOption(u"data"_qs, u"The data folder."_qs, u"DIR"_qs);
const QCommandLineOption databaseOption(u"database"_qs, u"The database."_qs, u"URL"_qs);
const QCommandLineOption listenOption(u"listen"_qs, u"Address and port."_qs, u"ADDR:PORT"_qs);
const QCommandLineOption certOption(u"cert"_qs, u"Certificate chain (PEM)."_qs, u"PEM"_qs);
const QCommandLineOption keyOption(u"key"_qs, u"Private key (PEM)."_qs, u"PEM"_qs);
const QCommandLineOption publicUrlOption(u"public-url"_qs, u"Public address."_qs, u"URL"_qs);
const QCommandLineOption orgOption(u"org"_qs, u"Organisation name."_qs, u"NAME"_qs);
const QCommandLineOption emailOption(u"email"_qs, u"E-mail address."_qs, u"ADDR"_qs);
const QCommandLineOption noSampleOption(u"no-sample"_qs, u"Start a new folder empty."_qs);
const QCommandLineOption createOption(u"create"_qs, u"Make the data folder."_qs);
const QCommandLineOption idOption(u"id"_qs, u"Access code id."_qs, u"ID"_qs);
const QCommandLineOption linkDaysOption(u"link-days"_qs, u"Link lifetime."_qs, u"N"_qs);
const QCommandLineOption idleOption(u"idle-timeout"_qs, u"Idle time-out."_qs, u"SECONDS"_qs);
const QCommandLineOption connectionsOption(u"max-connections"_qs, u"Open connections."_qs, u"N"_qs);
const QCommandLineOption requestTimeoutOption(
    u"request-timeout"_qs, u"Request time-out."_qs, u"SECONDS"_qs);
const QCommandLineOption headTimeoutOption(
    u"head-timeout"_qs, u"Handshake and head time-out."_qs, u"SECONDS"_qs);
const QCommandLineOption ioThreadsOption(u"io-threads"_qs, u"Connection threads."_qs, u"N"_qs);
const QCommandLineOption perAddressOption(
    u"max-connections-per-address"_qs, u"Open connections per address."_qs, u"N"_qs);
const QCommandLineOption requestsOption(
    u"max-requests-per-connection"_qs, u"Requests per connection."_qs, u"N"_qs);
const QCommandLineOption workersOption(u"workers"_qs, u"Worker threads."_qs, u"N"_qs);
const QCommandLineOption dbConnectOption(
    u"db-connect-timeout"_qs, u"Database connect time-out."_qs, u"SECONDS"_qs);
const QCommandLineOption dbStatementOption(
    u"db-statement-timeout"_qs, u"Database statement time-out."_qs, u"SECONDS"_qs);
const QCommandLineOption dbBusyOption(u"db-busy-timeout"_qs, u"SQLite lock wait."_qs, u"MS"_qs);
// The long name comes last on purpose: number() and required() print names().constLast() behind
// two dashes, so an option with several names should keep this order.
const QCommandLineOption helpOption(QStringList { u"h"_qs, u"help"_qs }, u"Show help."_qs);

ServerError usageError(const QString &message)
{
    return ServerError { ServerErrorKind::Usage, message };
}

// A whole number in [low, high] for an option, or the error that names it.
std::expected<int, ServerError> number(
    const QCommandLineParser &parser, const QCommandLineOption &option, int low, int high)
{
    // toInt() clears ok for empty text, for trailing letters and for numbers too large for an int,
    // so 99999999999 is refused here and does not wrap into the range. Both bounds are themselves
    // allowed.
    bool ok = false;
    const int value = parser.value(option).trimmed().toInt(&ok);
    if (!ok || value < low || value > high)
        return std::unexpected(
            usageError(u"--"_qs + option.names().constLast() + u" needs a number from "_qs
                + QString::number(low) + u" to "_qs + QString::number(high)));
    return value;
}

// Registers the command's own options and the two that every command takes, then reads the
// arguments into the parser, which the caller goes on to query. The parser must be a fresh one,
// since options are added to it. QCommandLineParser::parse() is used because it reports failure to
// its caller, where process() would print and end the program.
std::expected<void, ServerError> parse(QCommandLineParser &parser, const QStringList &arguments,
    const QList<QCommandLineOption> &options)
{
    // With this mode -data DIR means the same as --data DIR. The default mode would take the word
    // apart into the short options d, a, t and a.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(options);
    parser.addOption(databaseOption);
    parser.addOption(helpOption);
    // QCommandLineParser expects the program name first.
    if (!parser.parse(QStringList { u"vellora-server"_qs } + arguments))
        return std::unexpected(usageError(parser.errorText()));
    return {};
}

// An option that was left out and one given as blank text are refused alike, as value() returns an
// empty string for the former. The trimming is only for the test: the value comes back as typed,
// so a path keeps its outer spaces.
std::expected<QString, ServerError> required(
    const QCommandLineParser &parser, const QCommandLineOption &option)
{
    const QString value = parser.value(option);
    if (value.trimmed().isEmpty())
        return std::unexpected(
            usageError(u"--"_qs + option.names().constLast() + u" is required"_qs));
    return value;
}

// The data folder (required) and the database, which defaults to the file in it.
std::expected<std::pair<QString, DatabaseTarget>, ServerError> storage(
    const QCommandLineParser &parser)
{
    // The folder is settled first because the default database depends on it. Without --database,
    // value() below yields an empty string, which goes to parseDatabaseUrl together with the
    // folder.
    const auto data = required(parser, dataOption);
    if (!data)
        return std::unexpected(data.error());
    auto database = parseDatabaseUrl(parser.value(databaseOption), *data);
    if (!database)
        return std::unexpected(database.error());
    return std::pair { *data, *database };
}

// Demands exactly count arguments beside the options. A surplus is a Usage error naming the first
// one too many: with count 1 and the arguments A B, extra.at(1) is B. A shortage has its own kind,
// MissingArgument, so that a caller can swap in words that say what is missing. With count 0 a
// shortage is impossible, so failure then means that at least one argument exists.
std::expected<void, ServerError> positionals(const QCommandLineParser &parser, qsizetype count)
{
    const QStringList extra = parser.positionalArguments();
    if (extra.size() > count)
        return std::unexpected(usageError(u"unexpected argument '"_qs + extra.at(count) + u"'"_qs));
    if (extra.size() < count)
        return std::unexpected(
            ServerError { ServerErrorKind::MissingArgument, u"an argument is missing"_qs });
    return {};
}

// Splits ADDR:PORT and writes both fields at the very end, so a refused text leaves options as
// they were.
std::expected<void, ServerError> parseListen(const QString &text, ServeOptions &options)
{
    // The last colon is the one that counts, because an IPv6 address has colons of its own:
    // [::1]:9002 splits into [::1] and 9002. The test below refuses a text without a colon (-1)
    // and one with an empty host, such as :9002 (0).
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return std::unexpected(usageError(u"--listen needs ADDR:PORT, such as 127.0.0.1:9002"_qs));
    QString host = text.left(colon);
    // QHostAddress reads an IPv6 address without brackets, so [::1] becomes ::1 here.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    // An empty or negative port fails the conversion. The upper bound is what keeps the later cast
    // to quint16 exact: 65536 would turn into 0. Port 0 itself passes.
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535)
        return std::unexpected(
            usageError(u"--listen: '"_qs + text.mid(colon + 1) + u"' is not a port"_qs));
    QHostAddress address;
    if (host == u"localhost"_qs)
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        return std::unexpected(usageError(u"--listen: '"_qs + host + u"' is not an IP address"_qs));
    options.address = address;
    options.port = quint16(port);
    return {};
}

// Accepts a base address: https, a host, and optionally a port and a path. A query, a fragment or
// user information is refused. QUrl lowercases the scheme while reading, so HTTPS in capitals
// passes too.
std::expected<QUrl, ServerError> parsePublicUrl(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https"_qs || url.host().isEmpty() || url.hasQuery()
        || url.hasFragment() || !url.userInfo().isEmpty())
        return std::unexpected(usageError(
            u"--public-url must be an https address such as https://portfolio.example.org"_qs));
    // A path of /base/ is kept as /base, so both spellings of the option give the same address.
    return url.adjusted(QUrl::StripTrailingSlash);
}

// Gets the arguments either after the word serve or, when no known command came first, in full.
// The options struct starts with its own defaults, and an option left out does not touch its
// field.
std::expected<Command, ServerError> parseServe(const QStringList &arguments)
{
    QCommandLineParser parser;
    if (auto parsed = parse(parser, arguments,
            { dataOption, listenOption, certOption, keyOption, publicUrlOption, noSampleOption,
                linkDaysOption, idleOption, connectionsOption, requestTimeoutOption,
                perAddressOption, requestsOption, workersOption, dbConnectOption, dbStatementOption,
                dbBusyOption, headTimeoutOption, ioThreadsOption });
        !parsed)
        return std::unexpected(parsed.error());
    // Help is looked for before the required options, so serve --help works without --data. It
    // comes after parse(), so an unknown option is still reported even beside --help.
    if (parser.isSet(helpOption))
        return HelpRequest {};
    if (auto count = positionals(parser, 0); !count) {
        // constFirst() is sound here because a check for 0 arguments fails only if there is one. A
        // mistyped command also ends up in this function, as the fallback of parseCommandLine,
        // which is why the stray word is called an unknown command.
        const QString first = parser.positionalArguments().constFirst();
        return std::unexpected(usageError(u"unknown command '"_qs + first + u"'"_qs));
    }
    ServeOptions options;
    const auto data = storage(parser);
    if (!data)
        return std::unexpected(data.error());
    // This replaces options.database as a whole, so it has to come before the time-outs are set on
    // it further down.
    std::tie(options.dataDir, options.database) = *data;
    if (parser.isSet(listenOption)) {
        if (auto listen = parseListen(parser.value(listenOption), options); !listen)
            return std::unexpected(listen.error());
    }
    // Only the presence of the two paths is checked; the files are not opened here.
    const auto cert = required(parser, certOption);
    if (!cert)
        return std::unexpected(cert.error());
    const auto key = required(parser, keyOption);
    if (!key)
        return std::unexpected(key.error());
    options.certificatePath = *cert;
    options.keyPath = *key;
    if (parser.isSet(publicUrlOption)) {
        auto url = parsePublicUrl(parser.value(publicUrlOption));
        if (!url)
            return std::unexpected(url.error());
        options.publicUrl = *url;
    }
    options.withSample = !parser.isSet(noSampleOption);
    if (parser.isSet(linkDaysOption)) {
        // Zero is out of range, so it cannot be used to ask for links without an end; leaving the
        // option out does that.
        auto days = number(parser, linkDaysOption, 1, 36500);
        if (!days)
            return std::unexpected(days.error());
        options.linkDays = *days;
    }
    if (parser.isSet(idleOption)) {
        auto seconds = number(parser, idleOption, 1, 3600);
        if (!seconds)
            return std::unexpected(seconds.error());
        options.idleTimeoutSeconds = *seconds;
    }
    if (parser.isSet(connectionsOption)) {
        auto count = number(parser, connectionsOption, 1, 100000);
        if (!count)
            return std::unexpected(count.error());
        options.maxConnections = *count;
    }
    // Copies an option into an int field if it was given and lies within the bounds. If the option
    // is absent or refused, the field keeps its value, so defaults must be in place before the
    // call.
    const auto setNumber = [&](const QCommandLineOption &option, int low, int high,
                               int &field) -> std::expected<void, ServerError> {
        if (!parser.isSet(option))
            return {};
        auto value = number(parser, option, low, high);
        if (!value)
            return std::unexpected(value.error());
        field = *value;
        return {};
    };
    // The server's own database waits are short: a busy database answers 503 rather than
    // holding a worker.
    options.database.statementTimeoutSeconds = 15;
    // The order matters: these values follow the assignment from storage(), which would overwrite
    // them, and precede the calls below, so that --db-statement-timeout and --db-busy-timeout can
    // still replace them.
    options.database.busyTimeoutMs = 250;
    // The braced list is evaluated in full, from left to right, before the loop body first runs.
    // Later options are therefore still applied after a bad one, and the loop reports the first
    // failure in list order: with --workers 0 and --io-threads 99 the message names io-threads. A
    // partly filled options is harmless, as it is dropped on error. A lower bound of 0 appears
    // where 0 is a setting of its own, such as no cap per address.
    for (auto set : { setNumber(requestTimeoutOption, 1, 3600, options.requestTimeoutSeconds),
             setNumber(headTimeoutOption, 1, 3600, options.headTimeoutSeconds),
             setNumber(ioThreadsOption, 1, 64, options.ioThreads),
             setNumber(perAddressOption, 0, 100000, options.maxConnectionsPerAddress),
             setNumber(requestsOption, 1, 1000000, options.maxRequestsPerConnection),
             setNumber(workersOption, 1, 256, options.workers),
             setNumber(dbConnectOption, 1, 600, options.database.connectTimeoutSeconds),
             setNumber(dbStatementOption, 0, 3600, options.database.statementTimeoutSeconds),
             setNumber(dbBusyOption, 0, 600000, options.database.busyTimeoutMs) }) {
        if (!set)
            return std::unexpected(set.error());
    }
    return options;
}

std::expected<Command, ServerError> parseAddCode(const QStringList &arguments)
{
    QCommandLineParser parser;
    if (auto parsed = parse(parser, arguments,
            { dataOption, orgOption, emailOption, noSampleOption, createOption });
        !parsed)
        return std::unexpected(parsed.error());
    if (parser.isSet(helpOption))
        return HelpRequest {};
    if (auto count = positionals(parser, 0); !count)
        return std::unexpected(count.error());
    AddCodeOptions options;
    const auto data = storage(parser);
    if (!data)
        return std::unexpected(data.error());
    std::tie(options.dataDir, options.database) = *data;
    if (parser.isSet(orgOption)) {
        options.organization = parser.value(orgOption).trimmed();
        // An --org that is given but blank is an error. Otherwise a slip such as an empty shell
        // variable would pass for the option being left out, which means the default organisation.
        if (options.organization.isEmpty())
            return std::unexpected(usageError(u"--org needs an organisation name"_qs));
    }
    if (parser.isSet(emailOption)) {
        // The address is trimmed before the check, so the text that is stored is exactly the text
        // that was validated.
        options.email = parser.value(emailOption).trimmed();
        if (!EmailValidation::isValidEmail(options.email))
            return std::unexpected(
                usageError(u"--email: '"_qs + options.email + u"' is not an e-mail address"_qs));
    }
    options.withSample = !parser.isSet(noSampleOption);
    options.create = parser.isSet(createOption);
    return options;
}

std::expected<Command, ServerError> parseRevokeCode(const QStringList &arguments)
{
    QCommandLineParser parser;
    if (auto parsed = parse(parser, arguments, { dataOption, idOption, emailOption }); !parsed)
        return std::unexpected(parsed.error());
    if (parser.isSet(helpOption))
        return HelpRequest {};
    RevokeCodeOptions options;
    const auto data = storage(parser);
    if (!data)
        return std::unexpected(data.error());
    std::tie(options.dataDir, options.database) = *data;
    // Counts the ways of choosing a code, not the arguments: several positional arguments add just
    // 1. Nothing chosen gives 0 and --id with --email gives 2, both refused below. Two codes, A B,
    // give 1 and pass, and positionals() then refuses B in the last branch.
    const int chosen = int(parser.isSet(idOption)) + int(parser.isSet(emailOption))
        + int(!parser.positionalArguments().isEmpty());
    if (chosen != 1)
        return std::unexpected(
            usageError(u"revoke-code needs one of: the code, --id ID or --email ADDR"_qs));
    if (parser.isSet(idOption)) {
        bool ok = false;
        // The conversion yields 0 when it fails. The field is dereferenced right after being
        // assigned, so it holds a value by then.
        options.id = parser.value(idOption).trimmed().toLongLong(&ok);
        if (!ok || *options.id <= 0)
            return std::unexpected(usageError(u"--id needs the number that list-codes shows"_qs));
    } else if (parser.isSet(emailOption)) {
        options.email = parser.value(emailOption).trimmed();
        if (!EmailValidation::isValidEmail(options.email))
            return std::unexpected(
                usageError(u"--email: '"_qs + options.email + u"' is not an e-mail address"_qs));
    } else {
        // Only this branch needs the count check: with --id or --email chosen, the sum above
        // already proves that there are no positional arguments. The code is taken as typed,
        // without trimming.
        if (auto count = positionals(parser, 1); !count)
            return std::unexpected(count.error());
        options.code = parser.positionalArguments().constFirst();
    }
    return options;
}

std::expected<Command, ServerError> parseListCodes(const QStringList &arguments)
{
    QCommandLineParser parser;
    if (auto parsed = parse(parser, arguments, { dataOption }); !parsed)
        return std::unexpected(parsed.error());
    if (parser.isSet(helpOption))
        return HelpRequest {};
    if (auto count = positionals(parser, 0); !count)
        return std::unexpected(count.error());
    const auto data = storage(parser);
    if (!data)
        return std::unexpected(data.error());
    return ListCodesOptions { data->first, data->second };
}

std::expected<Command, ServerError> parseRevokeLink(const QStringList &arguments)
{
    QCommandLineParser parser;
    if (auto parsed = parse(parser, arguments, { dataOption }); !parsed)
        return std::unexpected(parsed.error());
    if (parser.isSet(helpOption))
        return HelpRequest {};
    // The link is checked before the data folder, so a bare revoke-link complains about the link
    // first. Only the shortage gets new words; a surplus argument keeps the message that names it.
    if (auto count = positionals(parser, 1); !count)
        return std::unexpected(count.error().kind == ServerErrorKind::MissingArgument
                ? usageError(u"revoke-link needs the link"_qs)
                : count.error());
    const auto data = storage(parser);
    if (!data)
        return std::unexpected(data.error());
    return RevokeLinkOptions { data->first, data->second,
        parser.positionalArguments().constFirst() };
}

std::expected<Command, ServerError> parseImport(const QStringList &arguments)
{
    QCommandLineParser parser;
    if (auto parsed = parse(parser, arguments, { dataOption, noSampleOption, createOption });
        !parsed)
        return std::unexpected(parsed.error());
    if (parser.isSet(helpOption))
        return HelpRequest {};
    // As with revoke-link, a shortage is reworded to name the file, and this comes before the
    // check for --data. The path is passed on unread.
    if (auto count = positionals(parser, 1); !count)
        return std::unexpected(count.error().kind == ServerErrorKind::MissingArgument
                ? usageError(u"import needs the portfolio file"_qs)
                : count.error());
    ImportOptions options;
    const auto data = storage(parser);
    if (!data)
        return std::unexpected(data.error());
    std::tie(options.dataDir, options.database) = *data;
    options.file = parser.positionalArguments().constFirst();
    options.withSample = !parser.isSet(noSampleOption);
    options.create = parser.isSet(createOption);
    return options;
}

} // namespace

// Expects the arguments without the program name, which parse() puts back for Qt. The command word
// must come first: in --data DIR add-code the first item is an option, so the line is read as
// serve and add-code is refused as an unknown command.
std::expected<Command, ServerError> parseCommandLine(const QStringList &arguments)
{
    // value(0) gives an empty string for an empty list, where at(0) would be out of bounds. An
    // empty command line thus falls through to serve, which then asks for --data.
    const QString command = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    if (command == u"add-code"_qs)
        return parseAddCode(rest);
    if (command == u"revoke-code"_qs)
        return parseRevokeCode(rest);
    if (command == u"list-codes"_qs)
        return parseListCodes(rest);
    if (command == u"revoke-link"_qs)
        return parseRevokeLink(rest);
    if (command == u"import"_qs)
        return parseImport(rest);
    if (command == u"serve"_qs)
        return parseServe(rest);
    // The full list is passed here, not rest, because the first item is not a command and may be
    // an option such as --data.
    return parseServe(arguments);
}

QString usage()
{
    // A raw string: line breaks and indentation are printed as they stand, and a closing
    // parenthesis directly followed by a double quote would end it early. The defaults are written
    // out by hand, so a change to one in the code, such as the 15 seconds and 250 milliseconds in
    // parseServe, has to be repeated here.
    return uR"(Usage:
  vellora-server [serve] --data DIR --cert PEM --key PEM [--listen ADDR:PORT]
                 [--public-url URL] [--no-sample] [--link-days N]
                 [--idle-timeout SECONDS] [--head-timeout SECONDS]
                 [--request-timeout SECONDS] [--max-connections N]
                 [--max-connections-per-address N] [--max-requests-per-connection N]
                 [--workers N] [--io-threads N]
                 [--db-connect-timeout SECONDS] [--db-statement-timeout SECONDS]
                 [--db-busy-timeout MS]
      Serves the portfolio over HTTPS (default address 127.0.0.1:9002). Links and media
      addresses use --public-url (default https://localhost:PORT). New links stop working
      after --link-days days (default: never).
      Connections: a kept connection may wait --idle-timeout seconds (default 15) for its
      next request; the TLS handshake and each request's head have --head-timeout seconds
      (default 10), each whole request --request-timeout seconds (default 20), from their
      first byte. At most --max-connections (default 256) are open, at most
      --max-connections-per-address (default 32; 0: no cap, for a server behind a trusted
      reverse proxy) from one address, an IPv6 /64 counting as one; more from one address
      are closed at once. When all are taken, the connection that has waited longest
      without sending a whole head (kept idle, in its handshake or in its head) is closed
      for a new one. A connection carries at most --max-requests-per-connection requests
      (default 1000). Connections are spread over --io-threads threads (default: one per
      core, at most 16), which do their TLS and HTTP.
      Requests run on --workers threads (default: twice the cores, at least 2), each with
      its own database connection; when they are all busy and 64 requests wait, more are
      answered 503 at once, and a request whose worker has not answered in 30 seconds
      (longer when the database time-outs below add up to more) is answered 503.
      Database: PostgreSQL connections give up after --db-connect-timeout seconds
      (default 5) and statements after --db-statement-timeout seconds (default 15; 0: no
      limit); SQLite waits --db-busy-timeout milliseconds (default 250) for another
      process's lock. A database that is busy or away answers 503 with Retry-After.
  vellora-server add-code --data DIR [--org NAME] [--email ADDR] [--create]
      Makes a new access code for an organisation (default: the first one) and prints it
      once. With --email the code is tied to that address: a sign-in with another
      address, or with none, is refused. The tie guards the sign-in only: synchronising
      carries no e-mail address, so whoever holds the code can still fetch the listing
      and make links with it. Revoke the code to stop that.
  vellora-server list-codes --data DIR
      Lists the access codes: id, organisation, e-mail, created, last used, revoked.
  vellora-server revoke-code --data DIR (CODE | --id ID | --email ADDR)
      Stops an access code from working, and the links made with it.
  vellora-server revoke-link --data DIR LINK
      Stops a public portfolio link (its address or its last part) from working.
  vellora-server import --data DIR FILE [--create]
      Adds or updates organisations and projects from a portfolio file.

Every command takes --database URL: sqlite:PATH (default: portfolio.db in the data
folder) or postgresql://USER@HOST:PORT/DATABASE, where HOST may be a Unix-socket folder
(percent-encoded, or as ?host=FOLDER). The password comes from PGPASSWORD or ~/.pgpass.
Several servers may share one PostgreSQL database; they need the same media folder.

add-code and import work on an existing data folder; --create makes it first, filled
with a sample portfolio unless --no-sample is given. Serving makes a missing data folder.
)"_qs;
}

} // namespace vellora::server
