/*
 * Converts the organisation's details between a JSON tree and its record, with reading and writing
 * going through the same key table.
 */
#include "feature/portfolio/data/models/organization_id.h"

#include "network/json_reader.h"

namespace vellora {

namespace {
// Values index the table below, so both must keep one order: LastSyncTime is 3, "lastSyncTime".
enum Field : size_t { IdKey, Name, Logo, LastSyncTime };
constexpr std::array<std::string_view, 4> keys { "_id", "name", "logo", "lastSyncTime" };
} // namespace

OrganizationId OrganizationId::fromJson(const Json &json)
{
    return fromJson(json, JsonPath {});
}

OrganizationId OrganizationId::fromJson(const Json &json, const JsonPath &path)
{
    const RecordReader read(json, path, keys);
    OrganizationId result;
    result.id = read.text(IdKey);
    result.name = read.text(Name);
    result.logo = read.text(Logo);
    // Takes whole numbers that fit qint64; 1.5 or 9223372036854775808 counts as a wrong type.
    result.lastSyncTime = read.wholeNumber(LastSyncTime);
    return result;
}

Json OrganizationId::toJson() const
{
    Json json = Json::object();
    json[keys[IdKey]] = jsonOf(id);
    json[keys[Name]] = jsonOf(name);
    json[keys[Logo]] = jsonOf(logo);
    json[keys[LastSyncTime]] = jsonOf(lastSyncTime);
    return json;
}

} // namespace vellora
