#pragma once

#include "common/server_error.h"
#include "store/database_target.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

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

// The public name of each media file that an import referred to: what clients see in
// addresses, so that a file's name (often the project's) does not lead to it.
using MediaNames = QHash<QString, QString>; // file name -> public name

// One project as its row reads, for a listing that turns rows into text without keeping
// them: a portfolio of 100,000 projects held as records costs more memory and time than
// the text written from it. The texts are UTF-8 and live until the call returns.
struct ProjectRow
{
    std::string_view id;
    std::string_view name;
    std::string_view logo;
    std::string_view description;
    std::string_view duration;
    std::string_view teamSize;
    std::string_view website;
    std::string_view video;
    std::string_view screenshots; // a JSON list of texts
    std::string_view iosAppStoreLink;
    std::string_view androidPlayStoreLink;
    std::string_view clientName;
    std::string_view clientCountry;
    std::string_view status;
    qint64 createdMs = 0;
    qint64 updatedMs = 0;
    qint64 version = 0;
    // Its domains, platforms and technologies, each in its order: indices into the terms
    // that `ListingRows::begin` was given.
    std::array<std::span<const qsizetype>, 3> terms;
};

// Takes an organisation's projects row by row, in the listing's order.
class ListingRows
{
public:
    virtual ~ListingRows() = default;
    // Before the first row: the organisation, its domain, platform and technology terms,
    // the public names of the media files and how many rows follow (so that a writer can
    // size its text once).
    virtual void begin(const Organization &organization, const QList<Term> &terms,
        const MediaNames &names, qsizetype projectCount)
        = 0;
    virtual void project(const ProjectRow &row) = 0;
};

struct Listing
{
    Organization organization;
    // Changes whenever anything the projects' answer is built from may have changed; the
    // same organisation and stamp give the same projects.
    qint64 changeStamp = 0;
    bool changed = true; // false: nothing changed since the given time
    qint64 serverTimeMs = 0;
    // Read only when asked for: a caller that keeps the answer for the stamp needs none.
    bool projectsRead = false;
    MediaNames mediaNames;
};

struct SharedPortfolio
{
    Organization organization;
    QList<Project> projects;
    MediaNames mediaNames;
};

// An access code as the operator sees it; the code itself is never kept.
struct CodeRecord
{
    qint64 id = 0;
    QString organization;
    QString email;
    qint64 createdMs = 0;
    std::optional<qint64> lastUsedMs;
    std::optional<qint64> revokedMs;
};

// A portfolio link as its organisation's members see it in their list.
// One visit of a link's page: a load that counted as a view.
struct VisitRecord
{
    qint64 startedMs = 0;
    qint64 visibleMs = 0; // while the tab was in sight
};

// How long a project of a link was on screen in all its visits, and how often its
// screenshots or video were opened.
struct LinkProjectAttention
{
    QString projectName;
    qint64 visibleMs = 0;
    qint64 opened = 0;
};

// The newest visits listed per link.
constexpr qsizetype mostListedVisits = 50;

struct LinkRecord
{
    QString token;
    QStringList projectNames; // in the link's order; a removed project is left out
    qint64 createdMs = 0;
    QString createdBy; // the e-mail address of the code that made it, when it has one
    std::optional<qint64> expiresMs;
    std::optional<qint64> revokedMs; // of the link, or of the code that made it
    qint64 views = 0;
    std::optional<qint64> lastViewedMs;
    QList<VisitRecord> visits; // newest first, at most mostListedVisits
    QList<LinkProjectAttention> attention; // most looked at first
};

enum class LinkChange { Done, NotFound, Revoked };

// A view to count: the link, the hash that tells its browser from others, and when.
struct ViewNote
{
    QString token;
    QString visitor;
    qint64 seenMs = 0;
    QString visit; // the page load's one-off number: its attention reports name it
};

// A page load's totals so far: how long the page and each project (by its place on the
// page, which shows the link's projects in the organisation's order) were in sight, and how often a
// project's screenshots or video were opened.
struct ProjectAttention
{
    int position = 0;
    qint64 visibleMs = 0;
    int opened = 0;
};
struct AttentionNote
{
    QString token;
    QString visit;
    qint64 visibleMs = 0;
    QList<ProjectAttention> projects;
};
// A visit's reports beyond this many are not written.
constexpr int mostReportsPerVisit = 40;

// A media file kept in the database.
struct StoredMedia
{
    qint64 id = 0; // a new one whenever the file is replaced
    qint64 size = 0;
    qint64 modifiedMs = 0; // of the file it was read from
};

// The size of the pieces a media file is kept in: small enough for one row, and a Range
// request reads only the pieces it covers.
constexpr qint64 mediaChunkSize = 256 * 1024;

using SampleLoader = std::function<std::expected<QList<ImportOrganization>, ServerError>()>;

// The server's data in one SQLite file or one PostgreSQL database. Every change made by
// another process (the command-line tools, other servers on the same database) is
// visible to the next request. A connection that was lost is made again on the next use.
class PortfolioStore final
{
public:
    // Creates or upgrades the schema first.
    static std::expected<std::unique_ptr<PortfolioStore>, ServerError> open(
        const DatabaseTarget &target);
    // Another connection to the same database for the calling thread (Qt's connections
    // belong to the thread that made them), with the target's time-outs; the schema is
    // already in place. It is made again on first use when the database is away now.
    std::unique_ptr<PortfolioStore> connectAgain(const DatabaseTarget &target) const;
    ~PortfolioStore();
    Q_DISABLE_COPY_MOVE(PortfolioStore)

    bool isPostgres() const { return m_postgres; }
    // A new database is filled once: with the sample when asked to, or left empty. Of
    // processes that start together on a new database exactly one fills it. Returns true
    // when this call filled it.
    std::expected<bool, ServerError> initialize(bool withSample, const SampleLoader &sample);
    std::expected<bool, ServerError> holdsSample();

    std::expected<ImportSummary, ServerError> importOrganizations(
        const QList<ImportOrganization> &organizations);

    std::expected<std::optional<Organization>, ServerError> organizationByName(const QString &name);
    std::expected<std::optional<Organization>, ServerError> firstOrganization();
    std::expected<QList<Organization>, ServerError> organizations();

    // Returns the new code; only its salted hash is kept.
    std::expected<QString, ServerError> addAccessCode(const QString &orgId, const QString &email);
    // Each returns the number of codes it revoked (0 when none was working).
    std::expected<int, ServerError> revokeAccessCode(const QString &code);
    std::expected<int, ServerError> revokeAccessCodeById(qint64 id);
    std::expected<int, ServerError> revokeAccessCodesByEmail(const QString &email);
    std::expected<QList<CodeRecord>, ServerError> accessCodes();
    std::expected<std::optional<AccessCode>, ServerError> findAccessCode(const QString &code);
    // Notes that the code was used, from the given machine when there is one.
    std::expected<void, ServerError> recordUse(qint64 codeId, const QString &deviceId);

    // The organisation and the stamp of its projects, read in one snapshot together with
    // the time of the answer. With `since`, `changed` says whether anything changed from
    // then. When `wantsProjects(stamp)` says so, the media names are read and the projects
    // handed to `rows` in the same snapshot.
    std::expected<Listing, ServerError> listing(const QString &orgId, std::optional<qint64> since,
        const std::function<bool(qint64 stamp)> &wantsProjects, ListingRows &rows);
    // The file behind a public media name, when an import referred to it.
    std::expected<std::optional<QString>, ServerError> mediaFile(const QString &publicName);
    // Gives the smaller copies of imported pictures their public names. Pages keep a copy
    // for long under its name, so one drawn again (`renewed`) gets a new name; only pages
    // use these names, never clients.
    std::expected<void, ServerError> nameVariants(
        const QStringList &files, const QSet<QString> &renewed);

    // Media in the database (PostgreSQL). The named files of the folder that the database
    // lacks, or holds with other contents, are stored: each whole in one transaction, so
    // that no half file is ever seen. Files missing from the folder are skipped. Returns
    // how many were stored.
    std::expected<int, ServerError> storeMediaFiles(
        const QString &directory, const QStringList &files);
    // The files that imports named and the database does not hold yet.
    std::expected<QStringList, ServerError> mediaFilesNotStored();
    std::expected<std::optional<StoredMedia>, ServerError> storedMedia(const QString &file);
    // `length` bytes from `offset`, or nothing when the file was replaced meanwhile.
    std::expected<std::optional<QByteArray>, ServerError> readStoredMedia(
        qint64 id, qint64 offset, qint64 length);

    // A new link token; `expiresMs` empty: the link never expires. BadRequest for a list
    // that is empty or names a project the code's organisation does not have.
    std::expected<QString, ServerError> createLink(const AccessCode &code,
        const QStringList &projectIds, std::optional<qint64> expiresMs = std::nullopt);
    // NotFound for an unknown token, Expired for a link past its expiry, Withdrawn for one
    // that was revoked or whose access code was revoked.
    std::expected<SharedPortfolio, ServerError> sharedPortfolio(const QString &token);
    // Returns false when no working link has the token.
    std::expected<bool, ServerError> revokeLink(const QString &token);

    // The organisation's links, newest first.
    std::expected<QList<LinkRecord>, ServerError> linksOf(const QString &orgId);
    // Changes only a link of the given organisation: another's reads as NotFound.
    std::expected<LinkChange, ServerError> revokeLinkOf(const QString &orgId, const QString &token);
    // `expiresMs` empty: the link no longer expires. An expired link works again.
    std::expected<LinkChange, ServerError> setLinkExpiry(
        const QString &orgId, const QString &token, std::optional<qint64> expiresMs);
    // Nothing for a working link; NotFound, Expired or Withdrawn as sharedPortfolio says.
    std::expected<void, ServerError> linkWorks(const QString &token);
    // Counts the views of links that still work, each unless the same visitor was counted
    // on that link within `windowMs`, in one transaction. Returns how many counted.
    std::expected<int, ServerError> recordViews(const QList<ViewNote> &views, qint64 windowMs);
    // Writes attention reports of visits that counted; returns how many were kept.
    std::expected<int, ServerError> recordAttention(const QList<AttentionNote> &reports);

    // The normal form of a typed code: no surrounding blanks, upper case.
    static QString normalizeCode(const QString &code);
    static bool isLinkToken(const QString &token);

private:
    PortfolioStore(const QString &connectionName, bool postgres);
    // The connection, made again first when it was lost.
    QSqlDatabase connection();
    std::expected<void, ServerError> migrate();
    std::expected<ImportSummary, ServerError> importLocked(
        const QList<ImportOrganization> &organizations);
    std::expected<QByteArray, ServerError> indexKey();
    std::expected<QString, ServerError> codeLookup(const QString &normalizedCode);
    // All of the organisation's projects, or only the given ones in the given order.
    std::expected<QList<Project>, ServerError> projectsOf(
        const QString &orgId, const std::optional<QStringList> &onlyIds = std::nullopt);
    // The organisation's projects, row by row, in the listing's order.
    std::expected<void, ServerError> projectRows(
        const Organization &organization, const MediaNames &names, ListingRows &rows);
    std::expected<MediaNames, ServerError> mediaNames();
    std::expected<void, ServerError> registerMedia(const QString &reference);
    std::expected<std::optional<Organization>, ServerError> organizationWhere(
        const QString &condition, const QVariant &value);

    QString m_connectionName;
    bool m_postgres = false;
    QByteArray m_indexKey;
};

} // namespace vellora::server
