/*
 * Converts the listing answer between a JSON tree and its record. Reading and writing share one
 * key table, and the nested payload is read as a Data record.
 */
#include "feature/portfolio/data/models/all_projects_response.h"

#include "network/json_reader.h"

namespace vellora {

namespace {
// Each value is the position of its key in the table below, so DataKey, 2, picks "data".
enum Field : size_t { Message, Success, DataKey };
constexpr std::array<std::string_view, 3> keys { "message", "success", "data" };
} // namespace

AllProjectsResponse AllProjectsResponse::fromJson(const Json &json)
{
    return fromJson(json, JsonPath {});
}

AllProjectsResponse AllProjectsResponse::fromJson(const Json &json, const JsonPath &path)
{
    const RecordReader read(json, path, keys);
    AllProjectsResponse result;
    // These reads keep the order of the listing reader's responseFields, which decides the wrong
    // type reported first.
    result.message = read.text(Message);
    result.success = read.boolean(Success);
    result.data = read.record<Data>(DataKey);
    return result;
}

Json AllProjectsResponse::toJson() const
{
    Json json = Json::object();
    json[keys[Message]] = jsonOf(message);
    json[keys[Success]] = jsonOf(success);
    json[keys[DataKey]] = jsonOf(data);
    return json;
}

} // namespace vellora
