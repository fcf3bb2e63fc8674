#pragma once

#include "base/json.h"
#include "core/errors.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace vellora {

// Where a value sits in an answer ("data.projects[3].teamSize"). Frames live on the
// stack of the reading functions; the text is built only when a reading fails.
struct JsonPath
{
    const JsonPath *parent = nullptr;
    std::string_view key; // empty for a list entry
    qsizetype index = -1; // the entry's position for a list entry

    QString toString() const;
};

// ISO 8601 date and time: a date alone or with a time, optional seconds, fraction and zone
// ("Z" or an offset), 'T' or a blank between date and time. A zone makes the value a UTC
// time; without one it is local time. No value when the text is not such a date.
std::optional<QDateTime> parseIsoDateTime(std::string_view text);
// The ISO 8601 form written back: milliseconds always, "Z" for UTC times.
std::string isoDateTimeText(const QDateTime &value);

// "Expected text at data.projects[3].name, found a whole number".
QString typeErrorText(const JsonPath &path, std::string_view expected, const Json &found);
// "Expected an ISO 8601 date at …, found "…"", for a text that is no such date.
QString dateErrorText(const JsonPath &path, std::string_view text);
[[noreturn]] void throwTypeError(
    const JsonPath &path, std::string_view expected, const Json &found);

// Reads the fields of one record from a JSON object by the record's key table. A missing
// key and null both read as no value; anything else must have the field's type.
class RecordReader final
{
public:
    static constexpr size_t maxFields = 32;

    RecordReader(const Json &json, const JsonPath &path, std::span<const std::string_view> keys);
    ~RecordReader();
    Q_DISABLE_COPY_MOVE(RecordReader)

    std::optional<QString> text(size_t field) const;
    // For texts that repeat across an answer (the domain, platform and technology
    // catalogue, statuses, countries): equal texts share one string while the outermost
    // record is read, which saves an allocation for every repeat in a large listing.
    std::optional<QString> sharedText(size_t field) const;
    std::optional<bool> boolean(size_t field) const;
    std::optional<qint64> wholeNumber(size_t field) const;
    std::optional<QDateTime> dateTime(size_t field) const;
    std::optional<Json> anyValue(size_t field) const;
    QStringList textList(size_t field) const;

    // For records whose fields must all be present.
    QString requiredText(size_t field) const;
    bool requiredBoolean(size_t field) const;

    template<class Record> std::optional<Record> record(size_t field) const
    {
        const Json *value = m_values[field];
        if (!value)
            return std::nullopt;
        const JsonPath path = fieldPath(field);
        return Record::fromJson(*value, path);
    }

    template<class Record> QList<Record> recordList(size_t field) const
    {
        QList<Record> result;
        const Json *value = m_values[field];
        if (!value)
            return result;
        const JsonPath path = fieldPath(field);
        if (!value->is_array())
            throwTypeError(path, "a list", *value);
        result.reserve(qsizetype(value->size()));
        qsizetype index = 0;
        for (const Json &entry : *value) {
            const JsonPath entryPath { &path, {}, index++ };
            result.append(Record::fromJson(entry, entryPath));
        }
        return result;
    }

private:
    JsonPath fieldPath(size_t field) const { return { &m_path, m_keys[field], -1 }; }
    const Json &required(size_t field, std::string_view expected) const;

    struct TextPool;

    const JsonPath &m_path;
    std::span<const std::string_view> m_keys;
    std::array<const Json *, maxFields> m_values {};
    std::unique_ptr<TextPool> m_ownPool; // held by the outermost reader only
    static thread_local TextPool *s_activePool;
};

// The map-form helpers of toJson.
inline Json jsonOf(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

inline Json jsonOf(const std::optional<bool> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

inline Json jsonOf(const std::optional<qint64> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

inline Json jsonOf(const std::optional<QDateTime> &value)
{
    return value ? Json(isoDateTimeText(*value)) : Json(nullptr);
}

inline Json jsonOf(const std::optional<Json> &value)
{
    return value.value_or(Json(nullptr));
}

Json jsonOf(const QStringList &values);

template<class Record> Json jsonOf(const std::optional<Record> &value)
{
    return value ? value->toJson() : Json(nullptr);
}

template<class Record> Json jsonOf(const QList<Record> &values)
{
    Json result = Json::array();
    for (const Record &value : values)
        result.push_back(value.toJson());
    return result;
}

} // namespace vellora
