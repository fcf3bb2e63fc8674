#include "feature/portfolio/domain/project_matcher.h"

#include <QSet>

namespace vellora {

namespace {

const QString kAll = QStringLiteral("All");

bool isBlank(QChar c)
{
    // QChar::isSpace covers Unicode white space; the byte-order mark is trimmed as well.
    return c.isSpace() || c.unicode() == 0xFEFF;
}

QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// Lower-cased (QString::toLower applies Unicode's full, context-free mappings, so "İ"
// becomes "i" + U+0307) and trimmed. Case mapping never makes or removes white space at
// the ends, so trimming first gives the same text with less work.
QString normalised(QStringView part)
{
    return trimmed(part).toString().toLower();
}

// Calls visit(piece) for every piece of text cut at ",", empty pieces included; stops
// early when visit returns true.
template<typename Visit> bool anyPiece(QStringView text, Visit &&visit)
{
    qsizetype start = 0;
    while (true) {
        const qsizetype comma = text.indexOf(u',', start);
        const qsizetype end = comma < 0 ? text.size() : comma;
        if (visit(text.sliced(start, end - start)))
            return true;
        if (comma < 0)
            return false;
        start = comma + 1;
    }
}

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Filtering runs at every keystroke over the whole list, so the common case of ASCII text
// is compared in place instead of through a lower-cased copy. For ASCII, lower-casing is
// the A-Z mapping and keeps the length, so both ways give the same answer.
bool asciiLowerEquals(QStringView ascii, QStringView lower)
{
    if (ascii.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < ascii.size(); ++i) {
        char16_t c = ascii[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + (u'a' - u'A'));
        if (c != lower[i].unicode())
            return false;
    }
    return true;
}

// wanted: values already normalised.
bool fieldHasAny(const QString &field, const QStringList &wanted)
{
    return anyPiece(field, [&](QStringView raw) {
        const QStringView piece = trimmed(raw);
        if (!isAscii(piece))
            return wanted.contains(piece.toString().toLower());
        for (const QString &value : wanted) {
            if (asciiLowerEquals(piece, value))
                return true;
        }
        return false;
    });
}

// lowerNeedle: already lower-cased.
bool containsLowered(const QString &haystack, const QString &lowerNeedle, bool needleIsAscii)
{
    if (needleIsAscii && isAscii(haystack))
        return QStringView(haystack).contains(lowerNeedle, Qt::CaseInsensitive);
    return haystack.toLower().contains(lowerNeedle);
}

QStringList lowered(const QStringList &values)
{
    QStringList result;
    result.reserve(values.size());
    for (const QString &value : values)
        result.append(value.toLower());
    return result;
}

QStringList normalisedAll(const QStringList &values)
{
    QStringList result;
    result.reserve(values.size());
    for (const QString &value : values)
        result.append(normalised(value));
    return result;
}

bool choosesEverything(const QStringList &selected)
{
    return selected.isEmpty() || selected.contains(kAll);
}

QStringList pieceChoices(const QList<Project> &projects, QString Project::*field)
{
    QStringList result { kAll };
    QSet<QStringView> seenRaw; // views into projects, which outlive this call
    for (const Project &project : projects) {
        const QString &text = project.*field;
        if (text.isEmpty())
            continue;
        anyPiece(text, [&](QStringView raw) {
            // The same few names recur across thousands of projects: normalise each
            // distinct text once.
            const QStringView piece = trimmed(raw);
            if (!piece.isEmpty() && !seenRaw.contains(piece)) {
                seenRaw.insert(piece);
                result.append(piece.toString().toLower());
            }
            return false;
        });
    }
    // Texts that differ only in case or blanks ("Web", " web") give one choice. "All" is
    // never a normalised piece, so it stays first and alone.
    result.removeDuplicates();
    return result;
}

} // namespace

ProjectMatcher::ProjectMatcher(const ProjectSelection &selection)
    : m_searchText(selection.searchText.toLower())
    , m_searchIsAscii(isAscii(m_searchText))
    , m_domain(selection.domain)
    , m_anyDomain(selection.domain.isEmpty() || selection.domain == kAll)
    , m_anyPlatform(choosesEverything(selection.platform))
    , m_anyTechnology(choosesEverything(selection.technology))
    , m_platform(lowered(selection.platform))
    , m_technology(normalisedAll(selection.technology))
    , m_isFavSelected(selection.isFavSelected)
{
}

// Filtering runs at every keystroke over the whole list: the test is put inline in the
// loops, as a call per project is a measurable part of a keystroke.
[[gnu::always_inline]] inline bool ProjectMatcher::matches(
    const Project &project, const QString *lowerName) const
{
    if (!m_searchText.isEmpty()
        && !(lowerName ? lowerName->contains(m_searchText)
                       : containsLowered(project.projectName, m_searchText, m_searchIsAscii)))
        return false;
    if (!m_anyDomain && project.domain != m_domain)
        return false;
    if (m_isFavSelected && !project.isFavorite)
        return false;
    if (!m_anyPlatform && !fieldHasAny(project.category, m_platform))
        return false;
    if (!m_anyTechnology && !fieldHasAny(project.technologyFrontEnd, m_technology)
        && !fieldHasAny(project.technologyBackEnd, m_technology))
        return false;
    return true;
}

bool ProjectMatcher::passes(const Project &project, const QString *lowerName) const
{
    return matches(project, lowerName);
}

QList<Project> ProjectMatcher::filter(const QList<Project> &projects) const
{
    QList<Project> result;
    for (const Project &project : projects) {
        if (matches(project, nullptr))
            result.append(project);
    }
    return result;
}

QList<Project> ProjectMatcher::filter(
    const QList<Project> &projects, const QStringList &lowerNames) const
{
    Q_ASSERT(projects.size() == lowerNames.size());
    QList<Project> result;
    auto name = lowerNames.cbegin();
    for (const Project &project : projects) {
        if (matches(project, &*name++))
            result.append(project);
    }
    return result;
}

QStringList ProjectMatcher::domainChoices(const QList<Project> &projects)
{
    // Not removeDuplicates over a copy of every domain: a set of those seen is a good part
    // faster on a long list, where a few domains recur. "All" is not among them, so a
    // project whose domain is "All" shows it a second time.
    QStringList result { kAll };
    QSet<QString> seen;
    for (const Project &project : projects) {
        if (project.domain.isEmpty() || seen.contains(project.domain))
            continue;
        seen.insert(project.domain);
        result.append(project.domain);
    }
    return result;
}

QStringList ProjectMatcher::platformChoices(const QList<Project> &projects)
{
    return pieceChoices(projects, &Project::category);
}

QStringList ProjectMatcher::technologyChoices(const QList<Project> &projects)
{
    return pieceChoices(projects, &Project::technologyFrontEnd);
}

bool ProjectMatcher::matchesPlatform(const QStringList &selected, const QString &category)
{
    return fieldHasAny(category, lowered(selected));
}

bool ProjectMatcher::matchesTechnology(const QStringList &selected, const Project &project)
{
    const QStringList wanted = normalisedAll(selected);
    return fieldHasAny(project.technologyFrontEnd, wanted)
        || fieldHasAny(project.technologyBackEnd, wanted);
}

} // namespace vellora
