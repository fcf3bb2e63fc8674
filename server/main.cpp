#include "api_handlers.h"
#include "command_line.h"
#include "http_frontend.h"
#include "media_library.h"
#include "media_painter.h"
#include "portfolio_import.h"
#include "portfolio_store.h"
#include "server_logging.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSslCertificate>
#include <QSslKey>
#include <cstdio>

using namespace vellora::server;

namespace {

constexpr int exitFailure = 1;
constexpr int exitBadArguments = 2;

void printLine(FILE *stream, const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stream);
    std::fflush(stream);
}

int fail(const QString &message)
{
    printLine(stderr, u"vellora-server: "_qs + message);
    return exitFailure;
}

QString mediaDirectory(const QString &dataDir)
{
    return QDir(dataDir).filePath(u"media"_qs);
}

std::expected<QList<ImportOrganization>, QString> bundledSample()
{
    QFile file(u":/sample/portfolio.json"_qs);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(u"the sample portfolio is missing from this build"_qs);
    auto sample = parsePortfolio(file.readAll());
    if (!sample)
        return std::unexpected(u"the sample portfolio: "_qs + sample.error());
    return sample;
}

// Opens the data folder, making and filling it on first use.
std::expected<std::unique_ptr<PortfolioStore>, QString> openData(
    const QString &dataDir, bool withSample)
{
    QDir dir(dataDir);
    if (!dir.exists()) {
        if (!QDir().mkpath(dataDir))
            return std::unexpected(u"cannot make the data folder "_qs + dataDir);
        // The folder holds the code hashes and the key of their index.
        QFile::setPermissions(dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    auto store = PortfolioStore::open(dir.filePath(u"portfolio.db"_qs));
    if (!store)
        return std::unexpected(store.error());

    auto initialized = (*store)->isInitialized();
    if (!initialized)
        return std::unexpected(initialized.error());
    if (!*initialized) {
        if (withSample) {
            auto sample = bundledSample();
            if (!sample)
                return std::unexpected(sample.error());
            if (auto imported = (*store)->importOrganizations(*sample); !imported)
                return std::unexpected(imported.error());
            qCInfo(lcServer) << "Filled the new data folder with the sample portfolio";
        }
        if (auto marked = (*store)->markInitialized(withSample); !marked)
            return std::unexpected(marked.error());
    }

    auto holdsSample = (*store)->holdsSample();
    if (!holdsSample)
        return std::unexpected(holdsSample.error());
    if (*holdsSample) {
        // Drawn here rather than shipped, and drawn again if someone deleted them.
        auto sample = bundledSample();
        if (!sample)
            return std::unexpected(sample.error());
        auto made = media_painter::ensureSampleMedia(*sample, mediaDirectory(dataDir));
        if (!made)
            return std::unexpected(made.error());
        if (*made > 0)
            qCInfo(lcServer) << "Made" << *made << "sample media files";
    } else {
        QDir().mkpath(mediaDirectory(dataDir));
    }
    return store;
}

std::expected<QSslConfiguration, QString> loadTls(const ServeOptions &options)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(options.certificatePath);
    if (chain.isEmpty())
        return std::unexpected(u"no PEM certificate in "_qs + options.certificatePath);
    QFile keyFile(options.keyPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        return std::unexpected(u"cannot read "_qs + options.keyPath);
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    for (const auto algorithm : { QSsl::Ec, QSsl::Rsa, QSsl::Dsa }) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull())
        return std::unexpected(u"no unencrypted PEM private key in "_qs + options.keyPath);

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    return tls;
}

int serve(const ServeOptions &options)
{
    auto tls = loadTls(options);
    if (!tls)
        return fail(tls.error());
    auto store = openData(options.dataDir, options.withSample);
    if (!store)
        return fail(store.error());

    MediaLibrary media(mediaDirectory(options.dataDir));
    PortfolioApi api(**store, media);
    HttpFrontend frontend(api, media);
    const auto port = frontend.listen(options.address, options.port, *tls);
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
    printLine(stdout,
        u"vellora-server listening on https://"_qs + address + u":"_qs + QString::number(*port)
            + u" (public address "_qs + media.publicBase() + u")"_qs);
    return QCoreApplication::exec();
}

int addCode(const AddCodeOptions &options)
{
    auto store = openData(options.dataDir, options.withSample);
    if (!store)
        return fail(store.error());
    auto organization = options.organization.isEmpty()
        ? (*store)->firstOrganization()
        : (*store)->organizationByName(options.organization);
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
    auto code = (*store)->addAccessCode((*organization)->id, options.email);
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
    // Revoking never makes a data folder: a mistyped --data is an error, not a new folder.
    if (!QFile::exists(QDir(options.dataDir).filePath(u"portfolio.db"_qs)))
        return fail(u"no data folder at "_qs + options.dataDir);
    auto store = openData(options.dataDir, false);
    if (!store)
        return fail(store.error());
    auto revoked = (*store)->revokeAccessCode(options.code);
    if (!revoked)
        return fail(revoked.error());
    if (!*revoked)
        return fail(u"no working access code matches"_qs);
    printLine(stdout, u"Revoked the access code."_qs);
    return 0;
}

int importFile(const ImportOptions &options)
{
    QFile file(options.file);
    if (!file.open(QIODevice::ReadOnly))
        return fail(u"cannot read "_qs + options.file);
    auto organizations = parsePortfolio(file.readAll());
    if (!organizations)
        return fail(options.file + u": "_qs + organizations.error());
    auto store = openData(options.dataDir, options.withSample);
    if (!store)
        return fail(store.error());
    auto summary = (*store)->importOrganizations(*organizations);
    if (!summary)
        return fail(summary.error());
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
    // Arguments first: a refused command line is one line on stderr and nothing else.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const auto command = parseCommandLine(arguments);
    if (!command) {
        printLine(stderr, u"vellora-server: "_qs + command.error() + u" (see --help)"_qs);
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
    if (const auto *options = std::get_if<ImportOptions>(&*command))
        return importFile(*options);
    return serve(std::get<ServeOptions>(*command));
}
