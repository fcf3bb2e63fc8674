/*
 * Converts the link answer between JSON and a struct, with both directions taking their key names
 * from one table indexed by Field.
 */
#include "feature/portfolio/data/models/project_link_response.h"

#include "network/json_reader.h"

namespace vellora {

namespace {
// Each value is a position in keys, so the two lists must keep the same order: DataKey is 2 and
// keys[2] is "data".
enum Field : size_t { Message, Success, DataKey };
constexpr std::array<std::string_view, 3> keys { "message", "success", "data" };
} // namespace

ProjectLinkResponse ProjectLinkResponse::fromJson(const Json &json)
{
    // An empty path makes json itself the root of the answer.
    return fromJson(json, JsonPath {});
}

ProjectLinkResponse ProjectLinkResponse::fromJson(const Json &json, const JsonPath &path)
{
    const RecordReader read(json, path, keys);
    ProjectLinkResponse result;
    result.message = read.requiredText(Message);
    result.success = read.requiredBoolean(Success);
    result.data = read.requiredText(DataKey);
    return result;
}

Json ProjectLinkResponse::toJson() const
{
    Json json = Json::object();
    json[keys[Message]] = message.toStdString();
    json[keys[Success]] = success;
    json[keys[DataKey]] = data.toStdString();
    return json;
}

} // namespace vellora
