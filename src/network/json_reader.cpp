/*
 * Turns decoded JSON objects into typed record fields, and ISO 8601 text into QDateTime values and
 * back. A RecordReader sorts an object's members into slots by key table once, in its constructor;
 * the accessors then work by field number on pointers into the JSON, so the JSON, the path and the
 * key table must outlive the reader. A value of the wrong type ends the reading with a TypeError
 * whose text is built from the chain of JsonPath frames. Readers nested on one thread share a pool
 * of texts and dates, which the outermost reader owns and the others reach through a thread-local
 * pointer.
 */
#include "network/json_reader.h"

#include <QDate>
#include <QTime>
#include <QVarLengthArray>
#include <cstdlib>
#include <unordered_map>

namespace vellora {

namespace {

// Gives the "found" half of a type error. Signed and unsigned integers share one wording, since
// the difference is only how the number is stored.
QString typeName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return u"null"_qs;
    case Json::value_t::boolean:
        return u"a boolean"_qs;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return u"a whole number"_qs;
    case Json::value_t::number_float:
        return u"a fraction"_qs;
    case Json::value_t::string:
        return u"text"_qs;
    case Json::value_t::array:
        return u"a list"_qs;
    case Json::value_t::object:
        return u"an object"_qs;
    default:
        return u"an unsupported value"_qs;
    }
}

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A cursor over the date text. Looking past the end gives '\0', which is neither a digit nor a
// separator, so the parser can test the next character without checking the length first.
class DateScanner
{
public:
    explicit DateScanner(std::string_view text)
        : m_text(text)
    {
    }

    bool atEnd() const { return m_pos == m_text.size(); }
    char peek(size_t ahead = 0) const
    {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }
    bool take(char c)
    {
        // The position moves only on a match, so a call whose result is ignored reads an optional
        // character.
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    bool isDigit() const { return peek() >= '0' && peek() <= '9'; }

    // Exactly `count` digits.
    std::optional<int> digits(int count)
    {
        // Digits read before a failure stay consumed, so a caller that gets no value has to give
        // up on the whole text rather than try another form.
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (!isDigit())
                return std::nullopt;
            value = value * 10 + (m_text[m_pos++] - '0');
        }
        return value;
    }

    // How many digits follow.
    size_t digitRun() const
    {
        // Only looks ahead; the position stays where it is.
        size_t run = 0;
        while (peek(run) >= '0' && peek(run) <= '9')
            ++run;
        return run;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

} // namespace

QString JsonPath::toString() const
{
    // Frames point from child to parent, so they are gathered innermost first and then walked
    // backwards. A root frame with neither key nor index adds nothing. For example, the frames
    // data, projects, 3 and teamSize give "data.projects[3].teamSize".
    QVarLengthArray<const JsonPath *, 16> frames;
    for (const JsonPath *frame = this; frame; frame = frame->parent)
        frames.append(frame);
    QString result;
    for (qsizetype i = frames.size() - 1; i >= 0; --i) {
        const JsonPath *frame = frames[i];
        if (frame->index >= 0) {
            result += u'[' + QString::number(frame->index) + u']';
        } else if (!frame->key.empty()) {
            if (!result.isEmpty())
                result += u'.';
            result += QString::fromUtf8(frame->key.data(), qsizetype(frame->key.size()));
        }
    }
    return result;
}

QString typeErrorText(const JsonPath &path, std::string_view expected, const Json &found)
{
    // The path is empty for the outermost value, and the message then leaves out the "at" part.
    const QString where = path.toString();
    QString message
        = u"Expected "_qs + QString::fromUtf8(expected.data(), qsizetype(expected.size()));
    if (!where.isEmpty())
        message += u" at "_qs + where;
    message += u", found "_qs + typeName(found);
    return message;
}

void throwTypeError(const JsonPath &path, std::string_view expected, const Json &found)
{
    throw TypeError(typeErrorText(path, expected, found));
}

QString dateErrorText(const JsonPath &path, std::string_view text)
{
    return u"Expected an ISO 8601 date at "_qs + path.toString() + u", found \""_qs
        + QString::fromUtf8(text.data(), qsizetype(text.size())) + u'"';
}

namespace {
// Six year digits at most, with a sign.
constexpr int maxIsoYear = 999'999;
} // namespace

// Reads strictly from left to right: date, time, then zone. Any part that does not fit, or any
// text left over, gives no value.
std::optional<QDateTime> parseIsoDateTime(std::string_view text)
{
    DateScanner scan(text);
    int sign = 1;
    if (scan.take('-'))
        sign = -1;
    else
        scan.take('+');
    // Four to six year digits. In the basic form (no dashes) the year is what is left
    // before the four digits of month and day.
    const size_t run = scan.digitRun();
    // A dash right after the first digits marks the extended form. "2024-05-06" has a run of 4,
    // all of it year; "20240506" has a run of 8, of which 8 - 4 = 4 are year. The qMin keeps the
    // unsigned subtraction from wrapping when fewer than four digits are there.
    const bool extended = scan.peek(run) == '-';
    const size_t yearDigits = extended ? run : run - qMin<size_t>(run, 4);
    if (yearDigits < 4 || yearDigits > 6)
        return std::nullopt;
    // The run holds at least yearDigits digits, so digits() has a value here, and six digits fit
    // an int.
    int year = *scan.digits(int(yearDigits)) * sign;
    scan.take('-');
    const auto month = scan.digits(2);
    scan.take('-');
    const auto day = scan.digits(2);
    // Besides impossible days such as 30 February, this refuses year 0, which QDate does not have.
    if (!month || !day || !QDate::isValid(year, *month, *day))
        return std::nullopt;
    const QDate date(year, *month, *day);

    // These zeros stand for whatever the text leaves out: a date alone means midnight, "T15" means
    // 15:00:00.000.
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    // Stays empty when no zone is given, which is what tells local time from an offset of zero.
    std::optional<int> offsetSeconds;
    if (!scan.atEnd()) {
        if (!scan.take('T') && !scan.take('t') && !scan.take(' '))
            return std::nullopt;
        const auto h = scan.digits(2);
        if (!h)
            return std::nullopt;
        hour = *h;
        // Minutes, seconds and the fraction are each optional, colons too; a colon must be
        // followed by digits.
        const bool minuteColon = scan.take(':');
        // A digit directly after the hour is the form without colons, as in "1530". Without a
        // digit the minutes are absent, which is accepted only if no colon announced them.
        if (scan.isDigit()) {
            const auto m = scan.digits(2);
            if (!m)
                return std::nullopt;
            minute = *m;
            const bool secondColon = scan.take(':');
            if (scan.isDigit()) {
                const auto s = scan.digits(2);
                if (!s)
                    return std::nullopt;
                second = *s;
                if (scan.take('.') || scan.take(',')) {
                    if (!scan.isDigit())
                        return std::nullopt;
                    // The scale runs 100, 10, 1 and then 0, so digits past the third are consumed
                    // but count for nothing: ".5" gives 500 and ".1234" gives 123. The result is
                    // cut, not rounded, and cannot exceed 999.
                    int scale = 100;
                    while (scan.isDigit()) {
                        millisecond += *scan.digits(1) * scale;
                        scale /= 10;
                    }
                }
            } else if (secondColon) {
                return std::nullopt;
            }
        } else if (minuteColon) {
            return std::nullopt;
        }
        // A blank may stand before the zone, and only there.
        if (scan.peek() == ' '
            && std::string_view("Zz+-").find(scan.peek(1)) != std::string_view::npos)
            scan.take(' ');
        if (scan.take('Z') || scan.take('z')) {
            offsetSeconds = 0;
        } else if (scan.peek() == '+' || scan.peek() == '-') {
            // When there is no minus, the comma expression consumes the plus and yields 1.
            const int zoneSign = scan.take('-') ? -1 : (scan.take('+'), 1);
            const auto zoneHours = scan.digits(2);
            int zoneMinutes = 0;
            const bool zoneColon = scan.take(':');
            if (scan.isDigit())
                zoneMinutes = scan.digits(2).value_or(-1);
            else if (zoneColon)
                return std::nullopt;
            // Half a pair of minute digits arrives here as -1 and is refused with the values out
            // of range. An accepted "+05:30" becomes 5 * 3600 + 30 * 60 = 19800 seconds.
            if (!zoneHours || *zoneHours > 23 || zoneMinutes < 0 || zoneMinutes > 59)
                return std::nullopt;
            offsetSeconds = zoneSign * (*zoneHours * 3600 + zoneMinutes * 60);
        }
        // Catches text after the time or zone, and values such as hour 24 or second 60, before a
        // QTime is built from them.
        if (!scan.atEnd() || !QTime::isValid(hour, minute, second, 0))
            return std::nullopt;
    }
    const QTime time(hour, minute, second, millisecond);
    if (!offsetSeconds)
        return QDateTime(date, time, Qt::LocalTime);
    // Counting from the epoch directly is much cheaper than a zone conversion, and a
    // listing holds tens of thousands of these.
    const qint64 days = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    // The offset is subtracted because the text gives the time at that offset.
    // "1970-01-02T01:00+02:00" is 86400000 + 3600000 - 7200000 = 82800000, which is 23:00 UTC on
    // the day before.
    const qint64 msecs
        = days * 86400000 + time.msecsSinceStartOfDay() - qint64(*offsetSeconds) * 1000;
    QDateTime utc = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    // An offset can carry the last or first representable day past six year digits, which
    // could then not be written back.
    if (std::abs(utc.date().year()) > maxIsoYear)
        return std::nullopt;
    return utc;
}

std::string isoDateTimeText(const QDateTime &value)
{
    // An invalid value also has year 0 here, so it takes the first branch and comes out as an
    // empty text.
    const int year = value.date().year();
    if (year >= 0 && year <= 9999)
        return value.toString(Qt::ISODateWithMs).toStdString();
    // Qt writes nothing for a year it cannot give in four digits; ISO 8601's expanded form
    // takes a sign and six. Years count as QDate counts them (no year 0), as when read.
    const QDateTime written = value.timeSpec() == Qt::LocalTime ? value : value.toUTC();
    // The sign is always written, since it is what marks a year of six digits: 12024 becomes
    // "+012024".
    QString text = QString(QChar(year < 0 ? u'-' : u'+'))
        + QStringLiteral("%1").arg(std::abs(year), 6, 10, QLatin1Char('0'))
        + written.toString(u"-MM-ddTHH:mm:ss.zzz"_qs);
    if (written.timeSpec() != Qt::LocalTime)
        text += u'Z';
    return text.toStdString();
}

// What the outermost reader and those nested in it have converted so far, keyed by the raw UTF-8.
// It lives as long as the outermost reader.
struct RecordReader::TextPool
{
    // The keys point into the JSON being read, which outlives the reading.
    std::unordered_map<std::string_view, QString> texts;
    // Dates repeat as texts do (every entry of the catalogue carries its own), and reading
    // one costs more than looking it up.
    std::unordered_map<std::string_view, QDateTime> dates;
};

// Null while no reader is alive on this thread. Each thread has its own pointer, so readers on
// different threads need no lock.
thread_local RecordReader::TextPool *RecordReader::s_activePool = nullptr;

RecordReader::RecordReader(
    const Json &json, const JsonPath &path, std::span<const std::string_view> keys)
    : m_path(path)
    , m_keys(keys)
{
    // m_values has exactly maxFields slots, so a longer key table would not fit.
    Q_ASSERT(keys.size() <= maxFields);
    if (!json.is_object())
        throwTypeError(path, "an object", json);
    // One pass over the members; unknown keys are ignored. Servers write the keys in a
    // fixed order, usually the table's, so the search starts after the last match.
    const size_t count = m_keys.size();
    // With members in table order each is found at the first step. The modulo wraps the search to
    // the front after the last key, and an unknown key costs one full round without moving the
    // start.
    size_t next = 0;
    for (const auto &[key, value] : json.get_ref<const Json::object_t &>()) {
        // The slot stays null, which is how null and a missing key come to read the same.
        if (value.is_null())
            continue;
        for (size_t step = 0; step < count; ++step) {
            const size_t i = (next + step) % count;
            if (m_keys[i].size() == key.size() && m_keys[i] == key) {
                m_values[i] = &value;
                next = i + 1;
                break;
            }
        }
    }
    // Done last on purpose: if the check above throws, the destructor does not run, and a pool
    // registered earlier would leave the thread-local pointer dangling.
    if (!s_activePool) {
        m_ownPool = std::make_unique<TextPool>();
        s_activePool = m_ownPool.get();
    }
}

RecordReader::~RecordReader()
{
    // Only the reader that created the pool clears the pointer. This happens before m_ownPool is
    // destroyed, and nested readers must be gone by then.
    if (m_ownPool)
        s_activePool = nullptr;
}

std::optional<QString> RecordReader::sharedText(size_t field) const
{
    const Json *value = m_values[field];
    if (!value || !s_activePool)
        return text(field);
    if (!value->is_string())
        throwTypeError(fieldPath(field), "text", *value);
    const std::string &utf8 = value->get_ref<const std::string &>();
    // One lookup both finds and inserts. The conversion to QString runs only for the first
    // occurrence; later ones return a copy that shares the same character data.
    auto [it, added] = s_activePool->texts.try_emplace(std::string_view(utf8));
    if (added)
        it->second = fromUtf8(utf8);
    return it->second;
}

std::optional<QString> RecordReader::text(size_t field) const
{
    const Json *value = m_values[field];
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throwTypeError(fieldPath(field), "text", *value);
    return fromUtf8(value->get_ref<const std::string &>());
}

std::optional<bool> RecordReader::boolean(size_t field) const
{
    const Json *value = m_values[field];
    if (!value)
        return std::nullopt;
    // Nothing is converted: 1 or "true" in place of true is an error.
    if (!value->is_boolean())
        throwTypeError(fieldPath(field), "a boolean", *value);
    return value->get<bool>();
}

std::optional<qint64> RecordReader::wholeNumber(size_t field) const
{
    const Json *value = m_values[field];
    if (!value)
        return std::nullopt;
    // is_number_integer() also holds for unsigned values, hence the second test.
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto whole = value->get<std::uint64_t>();
        // An unsigned value above the qint64 maximum, 9223372036854775807, falls through to the
        // error below. So does a number written as 3.0, because the parser stores it as a
        // fraction.
        if (whole <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return qint64(whole);
    }
    throwTypeError(fieldPath(field), "a whole number", *value);
}

std::optional<QDateTime> RecordReader::dateTime(size_t field) const
{
    const Json *value = m_values[field];
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throwTypeError(fieldPath(field), "an ISO 8601 date", *value);
    const std::string &text = value->get_ref<const std::string &>();
    // Looked up after the type check but before any parsing, so a repeated date costs one hash
    // lookup. Only texts that parsed are stored, so a bad date is never answered from here.
    if (s_activePool) {
        if (const auto known = s_activePool->dates.find(std::string_view(text));
            known != s_activePool->dates.end())
            return known->second;
    }
    auto parsed = parseIsoDateTime(text);
    if (!parsed) {
        throw TypeError(dateErrorText(fieldPath(field), text));
    }
    if (s_activePool)
        s_activePool->dates.emplace(std::string_view(text), *parsed);
    return parsed;
}

std::optional<Json> RecordReader::anyValue(size_t field) const
{
    const Json *value = m_values[field];
    if (!value)
        return std::nullopt;
    return *value;
}

QStringList RecordReader::textList(size_t field) const
{
    QStringList result;
    const Json *value = m_values[field];
    if (!value)
        return result;
    // Kept in a local because the frame of a failing entry points to it.
    const JsonPath path = fieldPath(field);
    if (!value->is_array())
        throwTypeError(path, "a list", *value);
    result.reserve(qsizetype(value->size()));
    qsizetype index = 0;
    for (const Json &entry : *value) {
        // Unlike a null member, a null entry is an error, since dropping it would shift the
        // positions of the others.
        if (!entry.is_string())
            throwTypeError(JsonPath { &path, {}, index }, "text", entry);
        result.append(fromUtf8(entry.get_ref<const std::string &>()));
        ++index;
    }
    return result;
}

const Json &RecordReader::required(size_t field, std::string_view expected) const
{
    const Json *value = m_values[field];
    // A null value stands in for the missing one, so the message ends in "found null" whether the
    // key was absent or null.
    if (!value)
        throwTypeError(fieldPath(field), expected, Json(nullptr));
    return *value;
}

QString RecordReader::requiredText(size_t field) const
{
    // Called only for its exception. Once it returns, the slot is filled, so text() either throws
    // on a wrong type or has a value to dereference.
    required(field, "text");
    return *text(field);
}

bool RecordReader::requiredBoolean(size_t field) const
{
    required(field, "a boolean");
    return *boolean(field);
}

Json jsonOf(const QStringList &values)
{
    // Started as an array explicitly, so that an empty list is written as [] and not as null.
    Json result = Json::array();
    for (const QString &value : values)
        result.push_back(value.toStdString());
    return result;
}

} // namespace vellora
