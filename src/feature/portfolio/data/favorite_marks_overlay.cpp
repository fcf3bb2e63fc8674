/*
 * Keeps favourite marks apart from the project list they belong to, so that one mark need not
 * rewrite the whole list. FavoriteIndex records which projects a list holds, FavoriteMarks holds
 * the marks made since and lays them over the stored JSON, and FavoriteMarksOverlay remembers both
 * along with whether each is known. A project is matched by its id, or by its name when the id is
 * empty. Reads fill the overlay through the remember methods, and a failed write makes it forget.
 */
#include "feature/portfolio/data/favorite_marks_overlay.h"

#include "core/errors.h"
#include "feature/portfolio/domain/project_data_model.h"

namespace vellora {

void FavoriteIndex::add(const QString &uniqueId, const QString &projectName, bool isFavorite)
{
    // Inserting replaces an earlier entry, so the last project with an id wins. Projects without
    // one all share the empty key here, and their names are kept separately for holds() and
    // mark().
    m_byId.insert(uniqueId, isFavorite);
    if (uniqueId.isEmpty()) {
        m_namesWithoutId.insert(projectName);
        m_lastNameWithoutId = projectName;
    }
}

bool FavoriteIndex::holds(const QString &uniqueId, const QString &projectName) const
{
    return uniqueId.isEmpty() ? m_namesWithoutId.contains(projectName)
                              : m_byId.contains(uniqueId) || m_marked.contains(uniqueId);
}

void FavoriteIndex::mark(const QString &uniqueId, const QString &projectName, bool isFavorite)
{
    // The empty key stands for the last project without an id, so a mark on an earlier one is not
    // recorded. With A and then B lacking ids, marking A leaves byId() unchanged, while marking B
    // replaces the value under the empty key.
    if (!uniqueId.isEmpty())
        m_marked.insert(uniqueId, isFavorite);
    else if (m_lastNameWithoutId == projectName)
        m_marked.insert(QString(), isFavorite);
}

QHash<QString, bool> FavoriteIndex::byId() const
{
    if (m_marked.isEmpty())
        return m_byId;
    QHash<QString, bool> merged = m_byId;
    for (auto it = m_marked.cbegin(); it != m_marked.cend(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

FavoriteIndex FavoriteIndex::fromStored(const Json &storedMap)
{
    FavoriteIndex index;
    for (const Json &project : ProjectDataModel::storedProjects(storedMap)) {
        if (!project.is_object())
            throw TypeError(QStringLiteral("A stored project is %1, not a map.")
                                .arg(QLatin1String(project.type_name())));
        index.add(Project::readText(project, "uniqueId"), Project::readText(project, "projectName"),
            Project::readFavorite(project));
    }
    return index;
}

std::optional<bool> FavoriteMarks::markFor(
    const QString &uniqueId, const QString &projectName) const
{
    const QHash<QString, bool> &marks = uniqueId.isEmpty() ? byName : byId;
    const auto found = marks.constFind(uniqueId.isEmpty() ? projectName : uniqueId);
    return found == marks.cend() ? std::nullopt : std::optional<bool>(*found);
}

void FavoriteMarks::set(const QString &uniqueId, const QString &projectName, bool isFavorite)
{
    if (uniqueId.isEmpty())
        byName.insert(projectName, isFavorite);
    else
        byId.insert(uniqueId, isFavorite);
}

void FavoriteMarks::applyTo(Json &storedMap) const
{
    if (isEmpty() || !storedMap.is_object())
        return;
    const auto list = storedMap.find("projects");
    if (list == storedMap.end() || !list->is_array())
        return;
    // The flag is only reset where the map already has it; the key is not added.
    if (storedMap.contains("isNewDataFound"))
        storedMap["isNewDataFound"] = false;
    for (Json &project : *list) {
        if (!project.is_object())
            continue;
        const auto id = project.find("uniqueId");
        // A missing, non-string or empty id all count as no id, and only then is the name looked
        // at.
        const bool hasId
            = id != project.end() && id->is_string() && !id->get_ref<const std::string &>().empty();
        std::optional<bool> mark;
        if (hasId) {
            const auto found = byId.constFind(toQString(id->get_ref<const std::string &>()));
            if (found != byId.cend())
                mark = *found;
        } else if (!byName.isEmpty()) {
            const auto name = project.find("projectName");
            const QString text = name != project.end() && name->is_string()
                ? toQString(name->get_ref<const std::string &>())
                : QString();
            const auto found = byName.constFind(text);
            if (found != byName.cend())
                mark = *found;
        }
        if (mark)
            project["isFavorite"] = *mark;
    }
}

Json FavoriteMarks::toJson() const
{
    const auto mapOf = [](const QHash<QString, bool> &marks) {
        Json map = Json::object();
        for (auto it = marks.cbegin(); it != marks.cend(); ++it)
            map[it.key().toStdString()] = it.value();
        return map;
    };
    return Json { { "byId", mapOf(byId) }, { "byName", mapOf(byName) } };
}

FavoriteMarks FavoriteMarks::fromJson(const Json &value)
{
    FavoriteMarks marks;
    const auto read = [&value](const char *key, QHash<QString, bool> &into) {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_object())
            return;
        for (const auto &[name, mark] : it->items()) {
            if (mark.is_boolean())
                into.insert(toQString(name), mark.get<bool>());
        }
    };
    if (value.is_object()) {
        read("byId", marks.byId);
        read("byName", marks.byName);
    }
    return marks;
}

std::optional<FavoriteMarks> FavoriteMarksOverlay::marks() const
{
    return m_marksKnown ? std::optional(m_marks) : std::nullopt;
}

void FavoriteMarksOverlay::listStarted(std::optional<FavoriteIndex> index)
{
    ++m_listVersion;
    // The list written whole holds every mark.
    m_marksKnown = true;
    m_marks = {};
    // Without an index the old one is dropped as unknown, which lets rememberIndex() fill it from
    // a later read.
    m_indexKnown = index.has_value();
    m_index = std::move(index);
}

FavoriteMarks FavoriteMarksOverlay::markStarted(const QString &uniqueId, const QString &projectName,
    bool isFavorite, FavoriteIndex index, FavoriteMarks marks)
{
    // m_listVersion stays as it is, since only a favourite mark changes.
    index.mark(uniqueId, projectName, isFavorite);
    marks.set(uniqueId, projectName, isFavorite);
    m_indexKnown = true;
    m_index = std::move(index);
    m_marksKnown = true;
    m_marks = marks;
    return marks;
}

void FavoriteMarksOverlay::cleared()
{
    ++m_listVersion;
    // Known but without a value means that no list is stored, which differs from not known.
    m_indexKnown = true;
    m_index.reset();
    m_marksKnown = true;
    m_marks = {};
    m_unsure = false;
}

void FavoriteMarksOverlay::writeSettled(bool done, bool writesPending)
{
    if (!done) {
        // The box went back to what it held before: so does memory, read again from there.
        ++m_listVersion;
        m_indexKnown = false;
        m_index.reset();
        m_marksKnown = false;
        m_marks = {};
        // Suppose two writes are pending and the first fails: m_unsure is set, so reads meanwhile
        // are not remembered. When the second succeeds with none left, the flag clears and the
        // next read is kept.
        m_unsure = writesPending;
    } else if (!writesPending) {
        m_unsure = false;
    }
}

void FavoriteMarksOverlay::rememberIndex(std::optional<FavoriteIndex> index)
{
    // An index already known is not overwritten, whereas rememberMarks() replaces the marks it
    // has.
    if (!m_unsure && !m_indexKnown) {
        m_indexKnown = true;
        m_index = std::move(index);
    }
}

void FavoriteMarksOverlay::rememberMarks(FavoriteMarks marks)
{
    if (!m_unsure) {
        m_marksKnown = true;
        m_marks = std::move(marks);
    }
}

} // namespace vellora
