#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <expected>
#include <memory>
#include <optional>

namespace vellora::server {

struct Organization
{
    QString id;
    QString code;
    QString name;
    QString logo; // a media file name or an http(s) address
    qint64 createdMs = 0;
    qint64 updatedMs = 0;
};

// A domain, platform or technology title of one organisation.
struct Term
{
    QString id;
    QString kind;
    QString title;
    qint64 createdMs = 0;
};

struct Project
{
    QString id;
    QString name;
    QString logo;
    QString description;
    QString duration;
    QString teamSize;
    QString website;
    QString video;
    QStringList screenshots;
    QString iosAppStoreLink;
    QString androidPlayStoreLink;
    QString clientName;
    QString clientCountry;
    QString status;
    QList<Term> domains;
    QList<Term> platforms;
    QList<Term> technologies;
    qint64 createdMs = 0;
    qint64 updatedMs = 0;
    int version = 0;
};

struct AccessCode
{
    qint64 id = 0;
    QString orgId;
    QString email; // empty when the code is not tied to an address
};

// One organisation's portfolio as the importer hands it over.
struct ImportProject
{
    QString id; // empty: matched by name, or a new identifier
    QString name;
    QString logo;
    QString description;
    QString duration;
    QString teamSize;
    QString website;
    QString video;
    QStringList screenshots;
    QString iosAppStoreLink;
    QString androidPlayStoreLink;
    QString clientName;
    QString clientCountry;
    QString status;
    QStringList domains;
    QStringList platforms;
    QStringList technologies;
    std::optional<qint64> createdMs;
    QString fingerprint; // changes whenever any of the above changes
};

struct ImportOrganization
{
    QString name;
    QString code;
    QString logo;
    QList<ImportProject> projects;
};

struct ImportSummary
{
    int organizations = 0;
    int added = 0;
    int changed = 0;
    int unchanged = 0;
};

struct Listing
{
    Organization organization;
    QList<Project> projects; // empty when nothing changed since the given time
    qint64 serverTimeMs = 0;
};

struct SharedPortfolio
{
    Organization organization;
    QList<Project> projects;
};

// Why a link could not be made: the caller's fault or the store's.
struct LinkError
{
    bool badRequest = false;
    QString message;
};

// The server's data in one SQLite file. Every change made by another process (the
// command-line tools) is visible to the next request; nothing is cached.
class PortfolioStore final
{
public:
    static std::expected<std::unique_ptr<PortfolioStore>, QString> open(const QString &filePath);
    ~PortfolioStore();
    Q_DISABLE_COPY_MOVE(PortfolioStore)

    // True until the first import; a fresh data folder is filled with the sample then.
    std::expected<bool, QString> isInitialized();
    std::expected<void, QString> markInitialized(bool withSample);
    std::expected<bool, QString> holdsSample();

    std::expected<ImportSummary, QString> importOrganizations(
        const QList<ImportOrganization> &organizations);

    std::expected<std::optional<Organization>, QString> organizationByName(const QString &name);
    std::expected<std::optional<Organization>, QString> firstOrganization();
    std::expected<QList<Organization>, QString> organizations();

    // Returns the new code; only its salted hash is kept.
    std::expected<QString, QString> addAccessCode(const QString &orgId, const QString &email);
    std::expected<bool, QString> revokeAccessCode(const QString &code);
    std::expected<std::optional<AccessCode>, QString> findAccessCode(const QString &code);
    std::expected<void, QString> recordDevice(qint64 codeId, const QString &deviceId);

    // The organisation and its projects, read in one snapshot together with the time of
    // the answer. With `since`, the projects are left out when nothing changed from then.
    std::expected<Listing, QString> listing(const QString &orgId, std::optional<qint64> since);

    std::expected<QString, LinkError> createLink(
        const AccessCode &code, const QStringList &projectIds);
    std::expected<std::optional<SharedPortfolio>, QString> sharedPortfolio(const QString &token);

    // The normal form of a typed code: no surrounding blanks, upper case.
    static QString normalizeCode(const QString &code);
    static bool isLinkToken(const QString &token);

private:
    explicit PortfolioStore(const QString &connectionName);
    std::expected<void, QString> createSchema();
    std::expected<QByteArray, QString> indexKey();
    std::expected<QString, QString> codeLookup(const QString &normalizedCode);
    // All of the organisation's projects, or only the given ones in the given order.
    std::expected<QList<Project>, QString> projectsOf(
        const QString &orgId, const std::optional<QStringList> &onlyIds = std::nullopt);
    std::expected<std::optional<Organization>, QString> organizationWhere(
        const QString &condition, const QVariant &value);

    QString m_connectionName;
    QByteArray m_indexKey;
};

} // namespace vellora::server
