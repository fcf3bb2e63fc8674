#include "admin/command_line.h"
#include "api/api_handlers.h"
#include "common/process_memory.h"
#include "common/secret_bytes.h"
#include "common/server_logging.h"
#include "http/http_frontend.h"
#include "store/media_library.h"
#include "store/media_painter.h"
#include "store/media_variants.h"
#include "store/portfolio_import.h"
#include "store/portfolio_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace vellora::server;

namespace {

constexpr int exitFailure = 1;
constexpr int exitBadArguments = 2;
// How often memory left free by large answers is handed back.
constexpr int freedMemoryTrimMs = 5000;

// Flushing after each line lets a program reading through a pipe see the listening message while
// the server keeps running.
void printLine(FILE *stream, const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stream);
    std::fflush(stream);
}

// Returns the exit status so that a command can report and leave in one statement.
int fail(const QString &message)
{
    printLine(stderr, u"vellora-server: "_qs + message);
    return exitFailure;
}

int fail(const ServerError &error)
{
    return fail(error.message);
}

// The one place that forms this path, so serving, importing and drawing the sample agree on the
// folder.
QString mediaDirectory(const QString &dataDir)
{
    return QDir(dataDir).filePath(u"media"_qs);
}

// Draws the smaller copies of the imported pictures that the folder lacks.
std::expected<media_variants::Made, ServerError> makeVariants(
    const QList<ImportOrganization> &organizations, const QString &dataDir)
{
    QStringList logos;
    QStringList screenshots;
    for (const ImportOrganization &organization : organizations) {
        logos.append(organization.logo);
        for (const ImportProject &project : organization.projects) {
            logos.append(project.logo);
            screenshots += project.screenshots;
        }
    }
    auto made = media_variants::ensure(mediaDirectory(dataDir), logos, screenshots);
    if (!made)
        return std::unexpected(ServerError { ServerErrorKind::Io, made.error() });
    if (made->drawn > 0)
        qCInfo(lcServer) << "Made" << made->drawn << "smaller copies of pictures for pages";
    return *made;
}

std::expected<QList<ImportOrganization>, ServerError> bundledSample()
{
    // The ":/" prefix reads from the resources compiled into the program, so this does not depend
    // on the data folder or the working directory.
    QFile file(u":/sample/portfolio.json"_qs);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(ServerError {
            ServerErrorKind::Io, u"the sample portfolio is missing from this build"_qs });
    auto sample = parsePortfolio(file.readAll());
    if (!sample)
        return std::unexpected(
            ServerError { ServerErrorKind::Io, u"the sample portfolio: "_qs + sample.error() });
    return *sample;
}

// The folder holds the code hashes, the key of their index, e-mail addresses and link
// tokens: nobody but the server's own user may read it.
std::expected<void, ServerError> checkPrivate(
    const QString &dataDir, const DatabaseTarget &database)
{
    // One of these bits is enough to refuse: a folder with mode 0750 fails, one with 0700 passes.
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    QStringList paths { dataDir };
    // Only SQLite keeps its database in a local file that can be checked; for other kinds the data
    // folder alone is examined.
    if (database.kind == DatabaseTarget::Kind::Sqlite)
        paths.append(database.path);
    for (const QString &path : std::as_const(paths)) {
        const QFileInfo info(path);
        // A path that does not exist passes, because on first use the database file has not been
        // made yet.
        if (info.exists() && (info.permissions() & others)) {
            return std::unexpected(ServerError { ServerErrorKind::Unsafe,
                info.isDir() ? u"the data folder "_qs + path
                        + u" can be read by other users; fix it with: chmod -R go= "_qs + dataDir
                             : u"the database "_qs + path
                        + u" can be read by other users; fix it with: chmod -R go= "_qs
                        + dataDir });
        }
    }
    return {};
}

// What openData() does when the data folder is absent; for a folder that exists, both values
// behave alike.
enum class Missing { Refuse, Create };

// Opens the data folder, making and filling it on first use when asked to.
std::expected<std::unique_ptr<PortfolioStore>, ServerError> openData(
    const QString &dataDir, const DatabaseTarget &database, bool withSample, Missing missing)
{
    QDir dir(dataDir);
    if (!dir.exists()) {
        // A mistyped --data must not become a new folder full of sample organisations.
        if (missing == Missing::Refuse)
            return std::unexpected(ServerError { ServerErrorKind::NotFound,
                u"no data folder at "_qs + dataDir + u" (add --create to make one)"_qs });
        if (!QDir().mkpath(dataDir))
            return std::unexpected(
                ServerError { ServerErrorKind::Io, u"cannot make the data folder "_qs + dataDir });
        QFile::setPermissions(dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (auto safe = checkPrivate(dataDir, database); !safe)
        return std::unexpected(safe.error());
    auto store = PortfolioStore::open(database);
    if (!store)
        return std::unexpected(store.error());

    auto filled = (*store)->portfolio().initialize(withSample, bundledSample);
    if (!filled)
        return std::unexpected(filled.error());
    if (*filled && withSample)
        qCInfo(lcServer) << "Filled the new database with the sample portfolio";

    auto holdsSample = (*store)->portfolio().holdsSample();
    if (!holdsSample)
        return std::unexpected(holdsSample.error());
    if (*holdsSample) {
        // Drawn here rather than shipped, and drawn again if someone deleted them.
        auto sample = bundledSample();
        if (!sample)
            return std::unexpected(sample.error());
        auto made = media_painter::ensureSampleMedia(*sample, mediaDirectory(dataDir));
        if (!made)
            return std::unexpected(ServerError { ServerErrorKind::Io, made.error() });
        if (*made > 0)
            qCInfo(lcServer) << "Made" << *made << "sample media files";
        auto variants = makeVariants(*sample, dataDir);
        if (!variants)
            return std::unexpected(variants.error());
        if (auto named = (*store)->media().nameVariants(variants->files, variants->renewed); !named)
            return std::unexpected(named.error());
    } else {
        QDir().mkpath(mediaDirectory(dataDir));
    }
    if ((*store)->isPostgres()) {
        // Files named before the database kept media (or the sample's, drawn just now)
        // go to the database, so that every server on it has them.
        auto missing = (*store)->media().mediaFilesNotStored();
        if (!missing)
            return std::unexpected(missing.error());
        auto stored = (*store)->media().storeMediaFiles(mediaDirectory(dataDir), *missing);
        if (!stored)
            return std::unexpected(stored.error());
        if (*stored > 0)
            qCInfo(lcServer) << "Stored" << *stored << "media files in the database";
    }
    return store;
}

// Builds the server's TLS settings from the certificate and key files. The first problem found is
// returned as text, and serve() reports it.
std::expected<QSslConfiguration, QString> loadTls(const ServeOptions &options)
{
    // The list keeps the order of the file, and the server's own certificate has to come before
    // its intermediates. An absent file and one without certificates both give an empty list.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(options.certificatePath);
    if (chain.isEmpty())
        return std::unexpected(u"no PEM certificate in "_qs + options.certificatePath);
    QFile keyFile(options.keyPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        return std::unexpected(u"cannot read "_qs + options.keyPath);
    // The bytes are read once and kept, because several attempts to parse them follow.
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    // QSslKey must be told the algorithm and gives a null key when it does not fit, so each is
    // tried in turn. For an RSA key the Ec attempt fails and the Rsa attempt ends the loop.
    for (const auto algorithm : { QSsl::Ec, QSsl::Rsa, QSsl::Dsa }) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    // No passphrase is supplied above, so an encrypted key ends up here as well.
    if (key.isNull())
        return std::unexpected(u"no unencrypted PEM private key in "_qs + options.keyPath);

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // TLS 1.2 only with forward secrecy and authenticated encryption; TLS 1.3 as it is.
    tls.setCiphers(strongCiphers(QSslConfiguration::supportedCiphers()));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    return tls;
}

// The cores this process may run on, which a service pinned to some of them has fewer of.
int usableCores()
{
#ifdef Q_OS_LINUX
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return CPU_COUNT(&set);
#endif
    return QThread::idealThreadCount();
}

// The key of view proofs, visitor hashes and address pseudonyms: in the data folder, never
// in the database, so that the database alone does not tell whose views it counted.
// Servers that share one PostgreSQL database need the same file.
std::expected<QByteArray, ServerError> viewKey(const QString &dataDir)
{
    constexpr qsizetype keySize = 32;
    const QString path = QDir(dataDir).filePath(u"view.key"_qs);
    QFile made(path);
    if (made.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const QByteArray key = randomBytes(keySize);
        if (made.write(key) == keySize && made.flush()) {
            made.close();
            return key;
        }
        made.remove();
        return std::unexpected(ServerError { ServerErrorKind::Io, u"cannot write "_qs + path });
    }
    QFile kept(path);
    if (!kept.open(QIODevice::ReadOnly))
        return std::unexpected(ServerError { ServerErrorKind::Io, u"cannot read "_qs + path });
    const QByteArray key = kept.read(keySize + 1);
    if (key.size() != keySize)
        return std::unexpected(ServerError { ServerErrorKind::Io,
            path + u" is not a key of 32 bytes; remove it to make a new one"_qs });
    return key;
}

#ifdef Q_OS_UNIX
// SIGHUP reads the certificate and key again: a renewed certificate needs no restart.
// SIGTERM and SIGINT stop the server in order, so that the views still waiting to be
// written are. The signals only write a byte; the work happens on the main thread.
int signalPipe[2] = { -1, -1 };

void onSignal(int number)
{
    const char byte = number == SIGHUP ? 'h' : 'q';
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

void handleSignals(const ServeOptions &options, HttpFrontend &frontend)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &frontend);
    QObject::connect(notifier, &QSocketNotifier::activated, &frontend, [&options, &frontend] {
        char bytes[16];
        const auto read = ::read(signalPipe[1], bytes, sizeof(bytes));
        if (read > 0 && QByteArrayView(bytes, read).contains('q')) {
            QCoreApplication::quit();
            return;
        }
        auto tls = loadTls(options);
        if (!tls) {
            qCWarning(lcServer).noquote()
                << "Kept the certificate in use: the new one cannot be read:" << tls.error();
            return;
        }
        frontend.setTlsConfiguration(*tls);
        qCInfo(lcServer).noquote()
            << "Read the certificate and key again; new connections use them";
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : { SIGHUP, SIGTERM, SIGINT })
        sigaction(number, &action, nullptr);
}
#endif

int serve(const ServeOptions &options)
{
    tuneAllocator();
    auto tls = loadTls(options);
    if (!tls)
        return fail(tls.error());
    // Starting up (a new schema, the sample) may wait for the tools like they wait for
    // each other; the workers' connections use the short waits.
    DatabaseTarget startup = options.database;
    startup.busyTimeoutMs = DatabaseTarget().busyTimeoutMs;
    startup.statementTimeoutSeconds = 0;
    auto store = openData(options.dataDir, startup, options.withSample, Missing::Create);
    if (!store)
        return fail(store.error());

    MediaLibrary media(mediaDirectory(options.dataDir));
    media.setFilesInDatabase((*store)->isPostgres());
    ApiShared shared;
    shared.setLinkLifetime(options.linkDays);
    auto key = viewKey(options.dataDir);
    if (!key)
        return fail(key.error());
    shared.views().setKey(*key);
    HttpFrontend frontend(shared, **store, options.database, media);
    HttpLimits limits;
    limits.idleTimeoutMs = options.idleTimeoutSeconds * 1000;
    limits.requestTimeoutMs = options.requestTimeoutSeconds * 1000;
    limits.headTimeoutMs = options.headTimeoutSeconds * 1000;
    limits.eventLoops
        = options.ioThreads > 0 ? options.ioThreads : std::clamp(usableCores(), 1, 16);
    limits.maxConnections = options.maxConnections;
    limits.maxConnectionsPerPeer
        = std::min(options.maxConnectionsPerAddress, options.maxConnections);
    limits.maxRequestsPerConnection = options.maxRequestsPerConnection;
    // Longer than the database's own limits, which answer 503 themselves when they can.
    limits.handlerTimeoutMs = std::max(30,
                                  options.database.statementTimeoutSeconds
                                      + options.database.connectTimeoutSeconds + 10)
        * 1000;
    // Workers mostly wait on the database, so a few more than the cores keep them busy.
    limits.workers
        = options.workers > 0 ? options.workers : std::max(2, QThread::idealThreadCount() * 2);
    const auto port = frontend.listen(options.address, options.port, *tls, limits);
    const QString address = options.address.protocol() == QAbstractSocket::IPv6Protocol
        ? u"["_qs + options.address.toString() + u"]"_qs
        : options.address.toString();
    if (!port)
        return fail(u"cannot listen on "_qs + address + u":"_qs + QString::number(options.port)
            + u": "_qs + port.error());
    // The default needs the port, which is only known now when port 0 was asked for.
    media.setPublicUrl(options.publicUrl.isEmpty()
            ? QUrl(u"https://localhost:"_qs + QString::number(*port))
            : options.publicUrl);
#ifdef Q_OS_UNIX
    handleSignals(options, frontend);
#endif
    // What the answers of a busy moment left free goes back to the system soon after.
    QTimer trim;
    QObject::connect(&trim, &QTimer::timeout, [] { releaseFreedMemory(); });
    trim.start(freedMemoryTrimMs);
    printLine(stdout,
        u"vellora-server listening on https://"_qs + address + u":"_qs + QString::number(*port)
            + u" (public address "_qs + media.publicBase() + u")"_qs);
    return QCoreApplication::exec();
}

int addCode(const AddCodeOptions &options)
{
    auto store = openData(options.dataDir, options.database, options.withSample,
        options.create ? Missing::Create : Missing::Refuse);
    if (!store)
        return fail(store.error());
    auto organization = options.organization.isEmpty()
        ? (*store)->portfolio().firstOrganization()
        : (*store)->portfolio().organizationByName(options.organization);
    if (!organization)
        return fail(organization.error());
    if (!*organization) {
        printLine(stderr,
            options.organization.isEmpty()
                ? u"vellora-server: the data folder has no organisation yet"_qs
                : u"vellora-server: no organisation is named '"_qs + options.organization
                    + u"'"_qs);
        return exitBadArguments;
    }
    auto code = (*store)->codes().addAccessCode((*organization)->id, options.email);
    if (!code)
        return fail(code.error());
    printLine(stdout,
        u"New access code for "_qs + (*organization)->name
            + (options.email.isEmpty() ? QString() : u", for "_qs + options.email)
            + u". It is shown only this once."_qs);
    printLine(stdout, u"Access code: "_qs + *code);
    return 0;
}

int revokeCode(const RevokeCodeOptions &options)
{
    auto store = openData(options.dataDir, options.database, false, Missing::Refuse);
    if (!store)
        return fail(store.error());
    auto revoked = options.id      ? (*store)->codes().revokeAccessCodeById(*options.id)
        : !options.email.isEmpty() ? (*store)->codes().revokeAccessCodesByEmail(options.email)
                                   : (*store)->codes().revokeAccessCode(options.code);
    if (!revoked)
        return fail(revoked.error());
    if (*revoked == 0)
        return fail(u"no working access code matches"_qs);
    printLine(stdout,
        *revoked == 1 ? u"Revoked the access code."_qs
                      : u"Revoked "_qs + QString::number(*revoked) + u" access codes."_qs);
    return 0;
}

// Formats a time in UTC to the minute, so 0 gives "1970-01-01 00:00". A time that was never set,
// such as the last use of an unused code, gives "-".
QString timeText(std::optional<qint64> ms)
{
    return ms ? QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC).toString(u"yyyy-MM-dd HH:mm"_qs)
              : u"-"_qs;
}

int listCodes(const ListCodesOptions &options)
{
    auto store = openData(options.dataDir, options.database, false, Missing::Refuse);
    if (!store)
        return fail(store.error());
    auto codes = (*store)->codes().accessCodes();
    if (!codes)
        return fail(codes.error());
    QList<QStringList> rows { { u"ID"_qs, u"ORGANISATION"_qs, u"E-MAIL"_qs, u"CREATED (UTC)"_qs,
        u"LAST USED"_qs, u"REVOKED"_qs } };
    for (const CodeRecord &code : std::as_const(*codes)) {
        rows.append({ QString::number(code.id), code.organization,
            code.email.isEmpty() ? u"(any)"_qs : code.email, timeText(code.createdMs),
            timeText(code.lastUsedMs), timeText(code.revokedMs) });
    }
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : std::as_const(rows)) {
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row.at(i).size());
    }
    for (const QStringList &row : std::as_const(rows)) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths[i] + 2) : row.at(i);
        printLine(stdout, escapedForLog(line));
    }
    return 0;
}

int revokeLink(const RevokeLinkOptions &options)
{
    // The address as the client showed it, or only its last part.
    const QString path = QUrl(options.link.trimmed()).path();
    const QString token = path.mid(path.lastIndexOf(u'/') + 1);
    if (!LinkRepository::isLinkToken(token))
        return fail(u"'"_qs + escapedForLog(options.link) + u"' is not a portfolio link"_qs);
    auto store = openData(options.dataDir, options.database, false, Missing::Refuse);
    if (!store)
        return fail(store.error());
    auto revoked = (*store)->links().revokeLink(token);
    if (!revoked)
        return fail(revoked.error());
    if (!*revoked)
        return fail(u"no working link has this address"_qs);
    printLine(stdout, u"Revoked the link."_qs);
    return 0;
}

// The media file names (not web addresses) that a portfolio refers to.
QStringList mediaReferences(const QList<ImportOrganization> &organizations)
{
    QStringList files;
    // Keeps the order of first appearance and drops repeats: a logo shared by an organisation and
    // its project is listed once. Web addresses are skipped because there is no local file to
    // store for them.
    const auto add = [&](const QString &reference) {
        if (!reference.isEmpty() && !MediaLibrary::isWebAddress(reference)
            && !files.contains(reference))
            files.append(reference);
    };
    for (const ImportOrganization &organization : organizations) {
        add(organization.logo);
        for (const ImportProject &project : organization.projects) {
            add(project.logo);
            add(project.video);
            for (const QString &shot : project.screenshots)
                add(shot);
        }
    }
    return files;
}

int importFile(const ImportOptions &options)
{
    QFile file(options.file);
    if (!file.open(QIODevice::ReadOnly))
        return fail(u"cannot read "_qs + options.file);
    auto organizations = parsePortfolio(file.readAll());
    if (!organizations)
        return fail(options.file + u": "_qs + organizations.error());
    auto store = openData(options.dataDir, options.database, options.withSample,
        options.create ? Missing::Create : Missing::Refuse);
    if (!store)
        return fail(store.error());
    auto variants = makeVariants(*organizations, options.dataDir);
    if (!variants)
        return fail(variants.error());
    if ((*store)->isPostgres()) {
        // The files before the rows that name them: a server never names a file that the
        // database does not hold yet.
        auto stored = (*store)->media().storeMediaFiles(
            mediaDirectory(options.dataDir), mediaReferences(*organizations) + variants->files);
        if (!stored)
            return fail(stored.error());
    }
    auto summary = (*store)->portfolio().importOrganizations(*organizations);
    if (!summary)
        return fail(summary.error());
    if (auto named = (*store)->media().nameVariants(variants->files, variants->renewed); !named)
        return fail(named.error());
    printLine(stdout,
        QStringLiteral("Imported %1 organisation(s): %2 new, %3 changed, %4 unchanged project(s).")
            .arg(summary->organizations)
            .arg(summary->added)
            .arg(summary->changed)
            .arg(summary->unchanged));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_UNIX
    // Every file the server makes (the database, its journal, media) is its user's alone.
    umask(077);
#endif
    // Arguments first: a refused command line is one line on stderr and nothing else.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const auto command = parseCommandLine(arguments);
    if (!command) {
        printLine(stderr, u"vellora-server: "_qs + command.error().message + u" (see --help)"_qs);
        return exitBadArguments;
    }
    if (std::holds_alternative<HelpRequest>(*command)) {
        printLine(stdout, usage());
        return 0;
    }

    // Sample images are drawn with text, which needs a GUI application; the server never
    // shows a window, so it needs no display either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's own event loop rather than GLib's: the connections' loops start and stop timers
    // with every request, which GLib's makes several times as costly.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // A service has no login session, and Qt's warning about the missing session folder
    // would be the only noise on stderr.
    static QtMessageHandler defaultHandler = nullptr;
    defaultHandler = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (!message.startsWith(u"QStandardPaths: XDG_RUNTIME_DIR not set"_qs))
                defaultHandler(type, context, message);
        });
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(defaultHandler);
    QCoreApplication::setApplicationName(u"vellora-server"_qs);
    installLogFormat();

    if (const auto *options = std::get_if<AddCodeOptions>(&*command))
        return addCode(*options);
    if (const auto *options = std::get_if<RevokeCodeOptions>(&*command))
        return revokeCode(*options);
    if (const auto *options = std::get_if<ListCodesOptions>(&*command))
        return listCodes(*options);
    if (const auto *options = std::get_if<RevokeLinkOptions>(&*command))
        return revokeLink(*options);
    if (const auto *options = std::get_if<ImportOptions>(&*command))
        return importFile(*options);
    return serve(std::get<ServeOptions>(*command));
}
