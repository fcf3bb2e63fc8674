/*
 * Stores and restores the project list as one JSON map. Reading first checks the outer shape in
 * storedProjects(), then builds each record with Project::fromJson(), whose TypeError passes
 * through, so one bad project fails the whole list.
 */
#include "feature/portfolio/domain/project_data_model.h"

#include "core/errors.h"

namespace vellora {

Json ProjectDataModel::toJson() const
{
    Json list = Json::array();
    for (const Project &project : projects)
        list.push_back(project.toJson());
    Json map = Json::object();
    map["projects"] = std::move(list);
    map["isNewDataFound"] = isNewDataFound;
    return map;
}

ProjectDataModel ProjectDataModel::copyWith(QList<Project> newProjects) const
{
    return ProjectDataModel { std::move(newProjects), isNewDataFound };
}

// The returned reference points into storedMap, so the map must outlive its use.
const Json &ProjectDataModel::storedProjects(const Json &storedMap)
{
    if (!storedMap.is_object())
        throw TypeError(QStringLiteral("The stored project list is %1, not a map.")
                            .arg(QLatin1String(storedMap.type_name())));
    const auto list = storedMap.find("projects");
    // The end test comes first because an absent entry has no type to ask for; the message below
    // repeats it for that reason.
    if (list == storedMap.end() || !list->is_array())
        throw TypeError(
            QStringLiteral("The stored \"projects\" is %1, not a list.")
                .arg(QLatin1String(list == storedMap.end() ? "absent" : list->type_name())));
    return *list;
}

ProjectDataModel ProjectDataModel::fromStored(const Json &storedMap)
{
    const Json &list = storedProjects(storedMap);
    // isNewDataFound stays false, whatever the map says.
    ProjectDataModel model;
    model.projects.reserve(qsizetype(list.size()));
    for (const Json &element : list)
        model.projects.append(Project::fromJson(element));
    return model;
}

} // namespace vellora
