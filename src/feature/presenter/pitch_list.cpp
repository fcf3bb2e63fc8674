/*
 * Converts pitch lists to and from their stored JSON and matches their entries with the current
 * projects. Reading goes item by item, so one bad list or project costs only itself, while a
 * document of the wrong shape gives no lists. Matching goes by uniqueId alone; the stored project
 * name plays no part in it.
 */
#include "feature/presenter/pitch_list.h"

#include <QHash>

namespace vellora::PitchLists {

namespace {

QString textOr(const Json &map, const char *key, const QString &fallback = {})
{
    const auto found = map.find(key);
    // A missing key and a value of another type are treated alike, so get runs only on a string. A
    // stored empty string is returned as it is, not replaced by the fallback.
    if (found == map.end() || !found->is_string())
        return fallback;
    return toQString(found->get<std::string>());
}

bool boolOr(const Json &map, const char *key, bool fallback)
{
    const auto found = map.find(key);
    return found != map.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

} // namespace

Json toJson(const QList<PitchList> &lists)
{
    Json stored = Json::array();
    for (const PitchList &list : lists) {
        Json projects = Json::array();
        for (const PitchEntry &entry : list.entries)
            projects.push_back({ { "uniqueId", toStdString(entry.uniqueId) },
                { "projectName", toStdString(entry.projectName) } });
        stored.push_back({ { "id", toStdString(list.id) }, { "name", toStdString(list.name) },
            { "showStatus", list.showStatus }, { "showClientName", list.showClientName },
            { "projects", std::move(projects) } });
    }
    return { { "version", formatVersion }, { "lists", std::move(stored) } };
}

QList<PitchList> fromJson(const Json &value)
{
    QList<PitchList> lists;
    if (!value.is_object())
        return lists;
    const auto stored = value.find("lists");
    if (stored == value.end() || !stored->is_array())
        return lists;
    for (const Json &item : *stored) {
        if (!item.is_object())
            continue;
        PitchList list;
        list.id = textOr(item, "id");
        // Lists are looked up by id, so one without it could not be addressed and is dropped. A
        // missing name only falls back to a default.
        if (list.id.isEmpty())
            continue;
        list.name = textOr(item, "name", QStringLiteral("Untitled"));
        list.showStatus = boolOr(item, "showStatus", false);
        list.showClientName = boolOr(item, "showClientName", true);
        const auto projects = item.find("projects");
        if (projects != item.end() && projects->is_array()) {
            for (const Json &project : *projects) {
                if (!project.is_object())
                    continue;
                PitchEntry entry { textOr(project, "uniqueId"), textOr(project, "projectName") };
                if (!entry.uniqueId.isEmpty())
                    list.entries.append(entry);
            }
        }
        lists.append(list);
    }
    return lists;
}

QList<ResolvedEntry> resolve(const PitchList &list, const QList<Project> &projects)
{
    QHash<QString, qsizetype> byId;
    // insert replaces the value of a key already there, so walking backwards leaves the lowest
    // index. For ids A, B, A the entry for A is set to 2, then to 0.
    for (qsizetype i = projects.size() - 1; i >= 0; --i)
        byId.insert(projects.at(i).uniqueId, i); // the first of duplicates wins
    QList<ResolvedEntry> resolved;
    resolved.reserve(list.entries.size());
    // Gives exactly one result per entry, in the same order, gone projects included. Callers may
    // therefore use one index for both lists, as PitchListBook::refreshNames does.
    for (const PitchEntry &entry : list.entries) {
        const auto found = byId.constFind(entry.uniqueId);
        if (found == byId.cend())
            resolved.append({ entry, std::nullopt });
        else
            resolved.append({ entry, projects.at(*found) });
    }
    return resolved;
}

QList<Project> presentProjects(const PitchList &list, const QList<Project> &projects)
{
    QList<Project> present;
    for (const ResolvedEntry &entry : resolve(list, projects))
        if (entry.project)
            present.append(*entry.project);
    return present;
}

} // namespace vellora::PitchLists
