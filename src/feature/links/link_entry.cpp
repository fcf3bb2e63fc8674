/*
 * Reads the server's answer about links into records, checking the type of a value before taking
 * it. LinksAnswer::fromJson first needs the whole envelope: success true, a data object and a
 * links array; otherwise it gives nothing. The elements then go through LinkEntry::fromJson, and
 * one that gives nothing is left out while the others keep their order. Within an entry only a
 * non-empty address is required; other fields fall back to a default when absent or of another
 * type.
 */
#include "feature/links/link_entry.h"

namespace vellora {

namespace {

std::optional<QString> textOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return toQString(found->get<std::string>());
}

// A text that does not parse counts as a missing field, so a time returned here is always valid.
std::optional<QDateTime> timeOf(const Json &object, const char *key)
{
    const auto text = textOf(object, key);
    if (!text)
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
    return time.isValid() ? std::optional<QDateTime>(time) : std::nullopt;
}

// A missing field, a negative number or a fraction such as 2.5 gives 0.
qint64 countOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer()
        ? std::max<qint64>(0, found->get<std::int64_t>())
        : 0;
}

} // namespace

std::optional<LinkEntry> LinkEntry::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto link = textOf(value, "link");
    if (!link || link->isEmpty())
        return std::nullopt;
    LinkEntry entry;
    entry.link = *link;
    if (const auto projects = value.find("projects");
        projects != value.end() && projects->is_array()) {
        // A name that is not text is skipped, so one bad element does not cost the whole entry.
        for (const Json &name : *projects) {
            if (name.is_string())
                entry.projects.append(toQString(name.get<std::string>()));
        }
    }
    entry.created = timeOf(value, "createdDate").value_or(QDateTime());
    entry.createdBy = textOf(value, "createdBy").value_or(QString());
    entry.expires = timeOf(value, "expiresDate");
    if (const auto views = value.find("views"); views != value.end() && views->is_number_integer())
        entry.views = std::max<qint64>(0, views->get<std::int64_t>());
    entry.lastViewed = timeOf(value, "lastViewedDate");
    // Older servers send neither list.
    const auto visits = value.find("visits");
    const auto attention = value.find("attention");
    // Both lists must be present as arrays before either is read: with just one of them the flag
    // is false and both members stay empty. A true flag with empty lists therefore means the
    // server reported no visits, not that it cannot report them.
    entry.reportsAttention = visits != value.end() && visits->is_array() && attention != value.end()
        && attention->is_array();
    if (entry.reportsAttention) {
        for (const Json &visit : *visits) {
            if (visit.is_object())
                entry.visits.append(Visit {
                    timeOf(visit, "date").value_or(QDateTime()), countOf(visit, "seconds") });
        }
        for (const Json &project : *attention) {
            if (project.is_object())
                entry.attention.append(
                    ProjectAttention { textOf(project, "project").value_or(QString()),
                        countOf(project, "seconds"), countOf(project, "opened") });
        }
    }
    const QString state = textOf(value, "state").value_or(QString());
    // A missing or unfamiliar state reads as Active.
    entry.state = state == u"revoked" ? State::Revoked
        : state == u"expired"         ? State::Expired
                                      : State::Active;
    return entry;
}

std::optional<LinksAnswer> LinksAnswer::fromJson(const Json &answer)
{
    if (!answer.is_object())
        return std::nullopt;
    const auto success = answer.find("success");
    if (success == answer.end() || !success->is_boolean() || !success->get<bool>())
        return std::nullopt;
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_object())
        return std::nullopt;
    const auto links = data->find("links");
    if (links == data->end() || !links->is_array())
        return std::nullopt;
    LinksAnswer result;
    for (const Json &value : *links) {
        if (auto entry = LinkEntry::fromJson(value))
            result.links.append(std::move(*entry));
    }
    if (const auto days = data->find("defaultExpiryDays");
        days != data->end() && days->is_number_integer())
        result.defaultExpiryDays = int(days->get<std::int64_t>());
    return result;
}

} // namespace vellora
