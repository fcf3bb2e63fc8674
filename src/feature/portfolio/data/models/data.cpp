/*
 * Converts the listing's payload, a project list and an optional organisation, to and from a JSON
 * tree through one shared key table.
 */
#include "feature/portfolio/data/models/data.h"

#include "network/json_reader.h"

namespace vellora {

namespace {
enum Field : size_t { Projects, OrganizationDetails };
constexpr std::array<std::string_view, 2> keys { "projects", "organizationDetails" };
} // namespace

Data Data::fromJson(const Json &json)
{
    return fromJson(json, JsonPath {});
}

Data Data::fromJson(const Json &json, const JsonPath &path)
{
    const RecordReader read(json, path, keys);
    Data result;
    // Projects come first, as in the listing reader's dataFields: when both values are wrong, the
    // one in projects is reported.
    result.projects = read.recordList<ProjectsData>(Projects);
    result.organizationDetails = read.record<OrganizationId>(OrganizationDetails);
    return result;
}

Json Data::toJson() const
{
    Json json = Json::object();
    json[keys[Projects]] = jsonOf(projects);
    json[keys[OrganizationDetails]] = jsonOf(organizationDetails);
    return json;
}

} // namespace vellora
