/*
 * Turns the words after the program name into one of the option structs of Command, or into a
 * one-line error. parseCommandLine picks a parser by the first word; that parser builds its own
 * QCommandLineParser, looks for help, then checks the positional arguments and the options. Help
 * comes before the required options, so a request for it succeeds without a data folder. Files and
 * folders named in the arguments are not opened here, so a returned command may still fail when it
 * is run.
 */
#include "command_line.h"

#include "core/email_validation.h"

#include <QCommandLineParser>

namespace vellora::server {

namespace {

// Shared by the parsers below, so an option has the same spelling in the commands that take it. A
// third argument names the option's value; --no-sample and --help have none and are plain
// switches.
const QCommandLineOption dataOption(u"data"_qs, u"The data folder."_qs, u"DIR"_qs);
const QCommandLineOption listenOption(u"listen"_qs, u"Address and port."_qs, u"ADDR:PORT"_qs);
const QCommandLineOption certOption(u"cert"_qs, u"Certificate chain (PEM)."_qs, u"PEM"_qs);
const QCommandLineOption keyOption(u"key"_qs, u"Private key (PEM)."_qs, u"PEM"_qs);
const QCommandLineOption publicUrlOption(u"public-url"_qs, u"Public address."_qs, u"URL"_qs);
const QCommandLineOption orgOption(u"org"_qs, u"Organisation name."_qs, u"NAME"_qs);
const QCommandLineOption emailOption(u"email"_qs, u"E-mail address."_qs, u"ADDR"_qs);
const QCommandLineOption noSampleOption(u"no-sample"_qs, u"Start a new folder empty."_qs);
const QCommandLineOption helpOption(QStringList { u"h"_qs, u"help"_qs }, u"Show help."_qs);

// Uses parse() and not process(), which would print the error and end the program itself. An
// option left out of `options` is an error for that command, not ignored.
std::expected<void, QString> parse(QCommandLineParser &parser, const QStringList &arguments,
    const QList<QCommandLineOption> &options)
{
    // Without this mode -data would be read as the single letters d, a, t and a.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(options);
    parser.addOption(helpOption);
    // QCommandLineParser expects the program name first.
    if (!parser.parse(QStringList { u"vellora-server"_qs } + arguments))
        return std::unexpected(parser.errorText());
    return {};
}

// An option that was not given has an empty value, so absent and blank end in the same error. The
// value is returned untrimmed, since spaces may belong to a path.
std::expected<QString, QString> required(
    const QCommandLineParser &parser, const QCommandLineOption &option)
{
    const QString value = parser.value(option);
    if (value.trimmed().isEmpty())
        return std::unexpected(u"--"_qs + option.names().constLast() + u" is required"_qs);
    return value;
}

// Demands exactly `count` positional arguments. With a count of 1 and the words A B, extra.at(1)
// names B, the first one too many. parseRevokeCode and parseImport compare the "missing" text to
// put their own in its place, so the three must change together.
std::expected<void, QString> positionals(const QCommandLineParser &parser, qsizetype count)
{
    const QStringList extra = parser.positionalArguments();
    if (extra.size() > count)
        return std::unexpected(u"unexpected argument '"_qs + extra.at(count) + u"'"_qs);
    if (extra.size() < count)
        return std::unexpected(u"an argument is missing"_qs);
    return {};
}

// Splits at the last colon because an IPv6 address has colons of its own: [::1]:9002 gives the
// host ::1, without its brackets, and the port 9002. `options` is written only once both parts are
// valid.
std::expected<void, QString> parseListen(const QString &text, ServeOptions &options)
{
    const qsizetype colon = text.lastIndexOf(u':');
    // Refuses text without a colon (-1) as well as an empty host, as in :9002 (0).
    if (colon <= 0)
        return std::unexpected(u"--listen needs ADDR:PORT, such as 127.0.0.1:9002"_qs);
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    // toUInt also fails on empty or negative text. The upper bound keeps the cast to quint16 below
    // from wrapping: 65537 would become 1.
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535)
        return std::unexpected(u"--listen: '"_qs + text.mid(colon + 1) + u"' is not a port"_qs);
    QHostAddress address;
    // setAddress reads numeric addresses and looks no names up, so this one name is handled by
    // hand and means the IPv4 loopback address.
    if (host == u"localhost"_qs)
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        return std::unexpected(u"--listen: '"_qs + host + u"' is not an IP address"_qs);
    options.address = address;
    options.port = quint16(port);
    return {};
}

// A path is allowed, but a query, fragment or user name is not, because link and media paths are
// added to this address. The trailing slash of a path goes, so /folder/ becomes /folder.
std::expected<QUrl, QString> parsePublicUrl(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https"_qs || url.host().isEmpty() || url.hasQuery()
        || url.hasFragment() || !url.userInfo().isEmpty())
        return std::unexpected(
            u"--public-url must be an https address such as https://portfolio.example.org"_qs);
    return url.adjusted(QUrl::StripTrailingSlash);
}

std::expected<Command, QString> parseServe(const QStringList &arguments)
{
    QCommandLineParser parser;
    if (auto parsed = parse(parser, arguments,
            { dataOption, listenOption, certOption, keyOption, publicUrlOption, noSampleOption });
        !parsed)
        return std::unexpected(parsed.error());
    if (parser.isSet(helpOption))
        return HelpRequest {};
    // parseCommandLine sends a first word it does not know here, so a stray argument is reported
    // as an unknown command. With a count of 0 the check can fail only on a surplus, so constFirst
    // has an element to return.
    if (auto count = positionals(parser, 0); !count) {
        const QString first = parser.positionalArguments().constFirst();
        return std::unexpected(u"unknown command '"_qs + first + u"'"_qs);
    }
    ServeOptions options;
    const auto data = required(parser, dataOption);
    if (!data)
        return std::unexpected(data.error());
    options.dataDir = *data;
    // Without --listen the address and port keep the defaults of ServeOptions.
    if (parser.isSet(listenOption)) {
        if (auto listen = parseListen(parser.value(listenOption), options); !listen)
            return std::unexpected(listen.error());
    }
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
    return options;
}

std::expected<Command, QString> parseAddCode(const QStringList &arguments)
{
    QCommandLineParser parser;
    if (auto parsed
        = parse(parser, arguments, { dataOption, orgOption, emailOption, noSampleOption });
        !parsed)
        return std::unexpected(parsed.error());
    if (parser.isSet(helpOption))
        return HelpRequest {};
    if (auto count = positionals(parser, 0); !count)
        return std::unexpected(count.error());
    AddCodeOptions options;
    const auto data = required(parser, dataOption);
    if (!data)
        return std::unexpected(data.error());
    options.dataDir = *data;
    // An empty organisation means the first one, so a blank --org is refused rather than quietly
    // making a code for that one.
    if (parser.isSet(orgOption)) {
        options.organization = parser.value(orgOption).trimmed();
        if (options.organization.isEmpty())
            return std::unexpected(u"--org needs an organisation name"_qs);
    }
    // Leaving --email out gives a code that works with any address; a value that was given has to
    // pass the check, so a typing mistake does not end up in the code's record.
    if (parser.isSet(emailOption)) {
        options.email = parser.value(emailOption).trimmed();
        if (!EmailValidation::isValidEmail(options.email))
            return std::unexpected(
                u"--email: '"_qs + options.email + u"' is not an e-mail address"_qs);
    }
    options.withSample = !parser.isSet(noSampleOption);
    return options;
}

std::expected<Command, QString> parseRevokeCode(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Takes no --no-sample: RevokeCodeOptions has no such setting, and giving the option is an
    // error.
    if (auto parsed = parse(parser, arguments, { dataOption }); !parsed)
        return std::unexpected(parsed.error());
    if (parser.isSet(helpOption))
        return HelpRequest {};
    // Swaps the general text for one that names what is missing; a surplus argument keeps its own
    // message.
    if (auto count = positionals(parser, 1); !count)
        return std::unexpected(count.error() == u"an argument is missing"_qs
                ? u"revoke-code needs the code"_qs
                : count.error());
    RevokeCodeOptions options;
    const auto data = required(parser, dataOption);
    if (!data)
        return std::unexpected(data.error());
    options.dataDir = *data;
    options.code = parser.positionalArguments().constFirst();
    return options;
}

std::expected<Command, QString> parseImport(const QStringList &arguments)
{
    QCommandLineParser parser;
    if (auto parsed = parse(parser, arguments, { dataOption, noSampleOption }); !parsed)
        return std::unexpected(parsed.error());
    if (parser.isSet(helpOption))
        return HelpRequest {};
    if (auto count = positionals(parser, 1); !count)
        return std::unexpected(count.error() == u"an argument is missing"_qs
                ? u"import needs the portfolio file"_qs
                : count.error());
    ImportOptions options;
    const auto data = required(parser, dataOption);
    if (!data)
        return std::unexpected(data.error());
    options.dataDir = *data;
    // positionals has made sure that there is exactly one.
    options.file = parser.positionalArguments().constFirst();
    options.withSample = !parser.isSet(noSampleOption);
    return options;
}

} // namespace

std::expected<Command, QString> parseCommandLine(const QStringList &arguments)
{
    // value(0) is empty for an empty list, so a call without arguments reaches parseServe and
    // reports that --data is required.
    const QString command = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    if (command == u"add-code"_qs)
        return parseAddCode(rest);
    if (command == u"revoke-code"_qs)
        return parseRevokeCode(rest);
    if (command == u"import"_qs)
        return parseImport(rest);
    if (command == u"serve"_qs)
        return parseServe(rest);
    // The whole list goes on, not `rest`, as its first entry may be an option: "--data DIR" works
    // without the word serve. A command counts only in first place, so "--data DIR add-code" is
    // reported as an unknown command.
    return parseServe(arguments);
}

QString usage()
{
    // The address and port repeat the defaults of ServeOptions and have to be changed with them.
    return uR"(Usage:
  vellora-server [serve] --data DIR --cert PEM --key PEM [--listen ADDR:PORT]
                 [--public-url URL] [--no-sample]
      Serves the portfolio over HTTPS (default address 127.0.0.1:9002). Links and media
      addresses use --public-url (default https://localhost:PORT).
  vellora-server add-code --data DIR [--org NAME] [--email ADDR]
      Makes a new access code for an organisation (default: the first one), tied to an
      e-mail address when given, and prints it once.
  vellora-server revoke-code --data DIR CODE
      Stops an access code from working.
  vellora-server import --data DIR FILE
      Adds or updates organisations and projects from a portfolio file.

A new data folder is filled with a sample portfolio unless --no-sample is given.
)"_qs;
}

} // namespace vellora::server
