/*
 * Turns the stored projects of one organisation into rows for a receiver, or into records for a
 * choice of projects. The terms are read and numbered first, then the pairs of project and term,
 * which are sorted into one flat array of term numbers with bounds for each project. Only then
 * does the receiver get begin, followed by a project call for each row, whose term lists are
 * slices of that array. Several statements take part, so the caller's transaction is what makes
 * them agree.
 */
#include "store/project_reader.h"

#include "store/row_cursor.h"
#include "store/sql_session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace vellora::server {

namespace {

// Looks up UTF-8 views in a map of strings without making a string of each.
struct TextHash
{
    using is_transparent = void;
    // The standard gives a string and a view of the same text the same hash. Both is_transparent
    // here and std::equal_to<> below are needed for find to accept a view.
    size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
};
template<typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Keeps the rows as records, for the few projects of a public page.
class ProjectRecords final : public ListingRows
{
public:
    // The terms are kept because the rows that follow name their terms only by index in this list.
    void begin(const Organization &, const QList<Term> &terms, const MediaNames &,
        qsizetype projectCount) override
    {
        m_terms = terms;
        projects.reserve(projectCount);
    }

    void project(const ProjectRow &row) override
    {
        Project project;
        project.id = fromUtf8(row.id);
        project.name = fromUtf8(row.name);
        project.logo = fromUtf8(row.logo);
        project.description = fromUtf8(row.description);
        project.duration = fromUtf8(row.duration);
        project.teamSize = fromUtf8(row.teamSize);
        project.website = fromUtf8(row.website);
        project.video = fromUtf8(row.video);
        // The column holds a JSON array as text; text that does not parse as an array gives no
        // screenshots.
        const QByteArray screenshots(row.screenshots.data(), qsizetype(row.screenshots.size()));
        for (const QJsonValue &shot : QJsonDocument::fromJson(screenshots).array())
            project.screenshots.append(shot.toString());
        project.iosAppStoreLink = fromUtf8(row.iosAppStoreLink);
        project.androidPlayStoreLink = fromUtf8(row.androidPlayStoreLink);
        project.clientName = fromUtf8(row.clientName);
        project.clientCountry = fromUtf8(row.clientCountry);
        project.status = fromUtf8(row.status);
        project.createdMs = row.createdMs;
        project.updatedMs = row.updatedMs;
        project.version = int(row.version);
        // The order must match the kind numbers given out in readProjectRows: 0 domain, 1
        // platform, 2 technology.
        QList<Term> *lists[] = { &project.domains, &project.platforms, &project.technologies };
        for (int kind = 0; kind < 3; ++kind) {
            lists[kind]->reserve(qsizetype(row.terms[kind].size()));
            for (const qsizetype term : row.terms[kind])
                lists[kind]->append(m_terms.at(term));
        }
        projects.append(std::move(project));
    }

    QList<Project> projects;

private:
    QList<Term> m_terms;
};

} // namespace

std::expected<void, ServerError> readProjectRows(const QSqlDatabase &db,
    const Organization &organization, const MediaNames &names, ListingRows &rows,
    const QStringList *onlyIds)
{
    const QString &orgId = organization.id;
    // A few chosen projects (a public page) are read by their identifiers, not by reading
    // the whole portfolio; a long choice reads it all, within the placeholder limits.
    QString only;
    QVariantList values { orgId };
    // Three identifiers give " AND id IN (?,?,?)" and four values, the organisation's first. With
    // 501 the text stays empty and all the projects are read, so readProjects picks out the chosen
    // ones afterwards.
    if (onlyIds && !onlyIds->isEmpty() && onlyIds->size() <= 500) {
        QStringList marks;
        for (const QString &id : *onlyIds) {
            marks.append(u"?"_qs);
            values.append(id);
        }
        only = u" AND id IN ("_qs + marks.join(u',') + u')';
    }
    const auto toError = [db](const QSqlError &error) { return sqlError(db, error); };

    // The organisation's few terms once, then only which project has which: the join
    // with a sort over every pair cost more than all the rest of the listing's reading.
    auto termRows
        = run(db, u"SELECT id, kind, title, created_ms FROM terms WHERE org_id = ?"_qs, { orgId });
    if (!termRows)
        return std::unexpected(termRows.error());
    QList<Term> terms;
    TextMap<std::pair<int, qsizetype>> termsById; // kind, index in `terms`
    while (termRows->next()) {
        const Term term { termRows->value(0).toString(), termRows->value(1).toString(),
            termRows->value(2).toString(), termRows->value(3).toLongLong() };
        const int kind = term.kind == u"domain"_qs ? 0
            : term.kind == u"platform"_qs          ? 1
            : term.kind == u"technology"_qs        ? 2
                                                   : -1;
        if (kind < 0)
            continue;
        // The size before the append is the index the term is about to get, so these two steps
        // must keep their order. A term of unknown kind gets no index, and its pairs are passed
        // over below.
        termsById.emplace(term.id.toStdString(), std::pair { kind, terms.size() });
        terms.append(term);
    }
    termRows->finish();

    struct Placed
    {
        quint32 project;
        int kind;
        qint64 position;
        qsizetype term;
    };
    std::vector<Placed> placed;
    TextMap<quint32> projectSlots; // project identifier -> its place in `bounds`
    {
        auto pairs = RowCursor::open(db,
            u"SELECT project_id, term_id, position FROM project_terms WHERE project_id IN "
            "(SELECT id FROM projects WHERE org_id = ?"_qs
                + only + u')',
            values, toError);
        if (!pairs)
            return std::unexpected(pairs.error());
        // A project's pairs come one after another: its place is looked up once.
        std::string lastProject;
        quint32 lastSlot = 0;
        while ((*pairs)->next()) {
            const auto found = termsById.find((*pairs)->text(1));
            if (found == termsById.end())
                continue;
            const std::string_view project = (*pairs)->text(0);
            // The test for an empty list forces a lookup for the first pair, when no last project
            // is known yet. Pairs that came ungrouped would only cost more lookups, as the map
            // still gives the same slot.
            if (placed.empty() || project != lastProject) {
                auto slot = projectSlots.find(project);
                if (slot == projectSlots.end())
                    slot = projectSlots.emplace(std::string(project), quint32(projectSlots.size()))
                               .first;
                lastProject = project;
                lastSlot = slot->second;
            }
            placed.push_back(
                { lastSlot, found->second.first, (*pairs)->integer(2), found->second.second });
        }
        if (const auto failed = (*pairs)->error())
            return std::unexpected(*failed);
    }
    // Positions count within each kind; each project's lists are put in that order.
    std::sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) {
        return std::tie(a.project, a.kind, a.position) < std::tie(b.project, b.kind, b.position);
    });
    std::vector<qsizetype> termOrder(placed.size());
    std::vector<std::array<size_t, 4>> bounds(projectSlots.size()); // where each kind starts
    // One index walks the sorted pairs once, across all slots. If slot 0 has two domains, no
    // platform and one technology, its bounds become 0, 2, 2, 3, and slot 1 starts at 3. The
    // fourth bound closes the last kind.
    for (size_t i = 0, slot = 0; slot < bounds.size(); ++slot) {
        for (int kind = 0; kind < 3; ++kind) {
            bounds[slot][kind] = i;
            while (i < placed.size() && placed[i].project == slot && placed[i].kind == kind) {
                termOrder[i] = placed[i].term;
                ++i;
            }
        }
        bounds[slot][3] = i;
    }
    placed = {};

    auto count = run(db, u"SELECT COUNT(*) FROM projects WHERE org_id = ?"_qs + only, values);
    if (!count)
        return std::unexpected(count.error());
    // The count uses the same condition as the query below, so the receiver can reserve room
    // before the first row.
    rows.begin(organization, terms, names, count->next() ? count->value(0).toLongLong() : 0);
    count->finish();

    auto projects = RowCursor::open(db,
        u"SELECT id, name, logo, description, duration, team_size, website, video, screenshots, "
        "ios_link, android_link, client_name, client_country, status, created_ms, updated_ms, "
        "version FROM projects WHERE org_id = ?"_qs
            + only + u" ORDER BY position, created_ms, id"_qs,
        values, toError);
    if (!projects)
        return std::unexpected(projects.error());
    RowCursor &cursor = **projects;
    // This one row is filled anew for each project, and its term spans point into termOrder, which
    // ends with this function. A receiver must copy what it wants to keep.
    ProjectRow row;
    // The order must match columns 0 to 13 of the SELECT; the three numbers follow as 14 to 16.
    std::string_view *texts[] = { &row.id, &row.name, &row.logo, &row.description, &row.duration,
        &row.teamSize, &row.website, &row.video, &row.screenshots, &row.iosAppStoreLink,
        &row.androidPlayStoreLink, &row.clientName, &row.clientCountry, &row.status };
    while (cursor.next()) {
        for (int column = 0; column < int(std::size(texts)); ++column)
            *texts[column] = cursor.text(column);
        row.createdMs = cursor.integer(14);
        row.updatedMs = cursor.integer(15);
        row.version = cursor.integer(16);
        const auto slot = projectSlots.find(row.id);
        for (int kind = 0; kind < 3; ++kind) {
            // A project without terms has no slot. Its spans must still be cleared, or the reused
            // row would show the terms of the project before it.
            if (slot == projectSlots.end()) {
                row.terms[kind] = {};
                continue;
            }
            const auto &bound = bounds[slot->second];
            // With the bounds 0, 2, 2, 3 the technologies start at 2 and have length 1, while the
            // platforms have length 0.
            row.terms[kind] = std::span<const qsizetype>(
                termOrder.data() + bound[kind], bound[kind + 1] - bound[kind]);
        }
        rows.project(row);
    }
    // The loop also ends when reading fails, so only this check tells a complete listing from one
    // cut short.
    if (const auto failed = cursor.error())
        return std::unexpected(*failed);
    return {};
}

std::expected<QList<Project>, ServerError> readProjects(const QSqlDatabase &db,
    const Organization &organization, const MediaNames &names, const QStringList &onlyIds)
{
    ProjectRecords records;
    if (auto read = readProjectRows(db, organization, names, records, &onlyIds); !read)
        return std::unexpected(read.error());
    // The records come in the listing's order; the index lets them be picked in the order of
    // onlyIds. An identifier given twice yields its project twice, and one that is not found gives
    // -1 and is skipped.
    QHash<QString, qsizetype> indexById;
    for (qsizetype i = 0; i < records.projects.size(); ++i)
        indexById.insert(records.projects.at(i).id, i);
    QList<Project> chosen;
    for (const QString &id : onlyIds) {
        const auto index = indexById.value(id, -1);
        if (index >= 0)
            chosen.append(records.projects.at(index));
    }
    return chosen;
}

} // namespace vellora::server
