/*
 * Converts a catalogue entry between a JSON tree and its record. The enum names positions in a key
 * table that reading and writing share, so a new field needs an entry in both, a read and a write.
 */
#include "feature/portfolio/data/models/id.h"

#include "network/json_reader.h"

namespace vellora {

namespace {
enum Field : size_t {
    IdKey,
    Title,
    Remark,
    UserId,
    RecordType,
    CreatedBy,
    CategoryId,
    Status,
    CreatedDate,
    UpdatedDate,
    Deleted,
    DeletedAt,
    Version,
};
// Must keep the order of Field, whose values index it: CategoryId is 6 and picks "categoryId". An
// entry left out would still compile, shift the keys after it and leave the last one empty.
constexpr std::array<std::string_view, 13> keys { "_id", "title", "remark", "userId", "recordType",
    "createdBy", "categoryId", "status", "createdDate", "updatedDate", "deleted", "deletedAt",
    "__v" };
} // namespace

Id Id::fromJson(const Json &json)
{
    return fromJson(json, JsonPath {});
}

Id Id::fromJson(const Json &json, const JsonPath &path)
{
    const RecordReader read(json, path, keys);
    Id result;
    // The reads follow the order of the listing reader's idFields. When both title and version are
    // wrong, title is the one reported, so moving a line changes the error.
    result.id = read.sharedText(IdKey);
    result.title = read.sharedText(Title);
    result.remark = read.sharedText(Remark);
    result.userId = read.sharedText(UserId);
    result.recordType = read.sharedText(RecordType);
    result.createdBy = read.sharedText(CreatedBy);
    result.categoryId = read.sharedText(CategoryId);
    result.status = read.sharedText(Status);
    result.createdDate = read.dateTime(CreatedDate);
    result.updatedDate = read.dateTime(UpdatedDate);
    result.deleted = read.boolean(Deleted);
    // Kept as raw JSON, so a value of any type is accepted.
    result.deletedAt = read.anyValue(DeletedAt);
    result.version = read.wholeNumber(Version);
    return result;
}

Json Id::toJson() const
{
    Json json = Json::object();
    json[keys[IdKey]] = jsonOf(id);
    json[keys[Title]] = jsonOf(title);
    json[keys[Remark]] = jsonOf(remark);
    json[keys[UserId]] = jsonOf(userId);
    json[keys[RecordType]] = jsonOf(recordType);
    json[keys[CreatedBy]] = jsonOf(createdBy);
    json[keys[CategoryId]] = jsonOf(categoryId);
    json[keys[Status]] = jsonOf(status);
    json[keys[CreatedDate]] = jsonOf(createdDate);
    json[keys[UpdatedDate]] = jsonOf(updatedDate);
    json[keys[Deleted]] = jsonOf(deleted);
    json[keys[DeletedAt]] = jsonOf(deletedAt);
    json[keys[Version]] = jsonOf(version);
    return json;
}

} // namespace vellora
