/*
 * Reads one project record out of the server's JSON and writes it back. Both directions go through
 * one table of key names, indexed by an enum, so a key is spelled in a single place. Reading hands
 * the table to a RecordReader together with the record's path, then fills the struct field by
 * field. Writing builds a fresh object and passes each field through jsonOf.
 */
#include "feature/portfolio/data/models/projects_data.h"

#include "network/json_reader.h"

namespace vellora {

namespace {
// The values count up from 0 and serve as indexes into keys, so a new entry must go to the same
// place in both lists. Name is 3 and keys[3] is "name"; an entry added to one list alone before it
// would shift every later field to its neighbour's key.
enum Field : size_t {
    IdKey,
    OrganizationIdKey,
    OrgCode,
    Name,
    Logo,
    Description,
    DomainId,
    PlatformId,
    TechnologyId,
    Duration,
    TeamSize,
    Website,
    VideoLink,
    ScreenShots,
    IosAppStoreLink,
    AndroidPlayStoreLink,
    ClientName,
    ClientCountry,
    Status,
    CreatedDate,
    UpdatedDate,
    Deleted,
    DeletedAt,
    Version,
};
// The size is fixed at 24, one for each Field value. A name too many does not compile, but a name
// too few does: the last slot is then an empty key.
constexpr std::array<std::string_view, 24> keys { "_id", "organizationId", "orgCode", "name",
    "logo", "description", "domainId", "platformId", "technologyId", "duration", "teamSize",
    "website", "videoLink", "screenShots", "iosAppStoreLink", "androidPlayStoreLink", "clientName",
    "clientCountry", "status", "createdDate", "updatedDate", "deleted", "deletedAt", "__v" };
} // namespace

ProjectsData ProjectsData::fromJson(const Json &json)
{
    // For a record that is the whole document. A record nested in a larger answer goes through the
    // overload with a path, which tells the reader where it sits.
    return fromJson(json, JsonPath {});
}

ProjectsData ProjectsData::fromJson(const Json &json, const JsonPath &path)
{
    const RecordReader read(json, path, keys);
    ProjectsData result;
    result.id = read.text(IdKey);
    // "organizationId" is never read: nothing in the client needs it, and the server may
    // send it in any form.
    result.orgCode = read.sharedText(OrgCode);
    result.name = read.text(Name);
    result.logo = read.text(Logo);
    result.description = read.text(Description);
    // These three lists hold records rather than plain texts, each element being read as an Id.
    result.domainId = read.recordList<Id>(DomainId);
    result.platformId = read.recordList<Id>(PlatformId);
    result.technologyId = read.recordList<Id>(TechnologyId);
    result.duration = read.sharedText(Duration);
    result.teamSize = read.sharedText(TeamSize);
    result.website = read.text(Website);
    result.videoLink = read.text(VideoLink);
    result.screenShots = read.textList(ScreenShots);
    result.iosAppStoreLink = read.text(IosAppStoreLink);
    result.androidPlayStoreLink = read.text(AndroidPlayStoreLink);
    result.clientName = read.sharedText(ClientName);
    result.clientCountry = read.sharedText(ClientCountry);
    result.status = read.sharedText(Status);
    result.createdDate = read.dateTime(CreatedDate);
    result.updatedDate = read.dateTime(UpdatedDate);
    result.deleted = read.boolean(Deleted);
    result.deletedAt = read.anyValue(DeletedAt);
    result.version = read.wholeNumber(Version);
    return result;
}

Json ProjectsData::toJson() const
{
    Json json = Json::object();
    json[keys[IdKey]] = jsonOf(id);
    // Since fromJson leaves this field unset, a record that is read and written again does not
    // carry over the organizationId it came with.
    json[keys[OrganizationIdKey]] = jsonOf(organizationId);
    json[keys[OrgCode]] = jsonOf(orgCode);
    json[keys[Name]] = jsonOf(name);
    json[keys[Logo]] = jsonOf(logo);
    json[keys[Description]] = jsonOf(description);
    json[keys[DomainId]] = jsonOf(domainId);
    json[keys[PlatformId]] = jsonOf(platformId);
    json[keys[TechnologyId]] = jsonOf(technologyId);
    json[keys[Duration]] = jsonOf(duration);
    json[keys[TeamSize]] = jsonOf(teamSize);
    json[keys[Website]] = jsonOf(website);
    json[keys[VideoLink]] = jsonOf(videoLink);
    json[keys[ScreenShots]] = jsonOf(screenShots);
    json[keys[IosAppStoreLink]] = jsonOf(iosAppStoreLink);
    json[keys[AndroidPlayStoreLink]] = jsonOf(androidPlayStoreLink);
    json[keys[ClientName]] = jsonOf(clientName);
    json[keys[ClientCountry]] = jsonOf(clientCountry);
    json[keys[Status]] = jsonOf(status);
    json[keys[CreatedDate]] = jsonOf(createdDate);
    json[keys[UpdatedDate]] = jsonOf(updatedDate);
    json[keys[Deleted]] = jsonOf(deleted);
    json[keys[DeletedAt]] = jsonOf(deletedAt);
    json[keys[Version]] = jsonOf(version);
    return json;
}

} // namespace vellora
