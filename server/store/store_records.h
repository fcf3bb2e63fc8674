#pragma once

#include "common/server_error.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

// The records that the store's repositories read and write, shared by the server's
// handlers, its command line and its tests.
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

// What a project says of itself, as imports give it and listings show it.
struct ProjectTexts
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
};

struct Project : ProjectTexts
{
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
// Its `id` empty: matched by name, or a new identifier.
struct ImportProject : ProjectTexts
{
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

// A portfolio link as its organisation's members see it in their list.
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

} // namespace vellora::server
