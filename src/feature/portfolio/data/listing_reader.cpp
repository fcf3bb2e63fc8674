#include "feature/portfolio/data/listing_reader.h"

#include "core/text_blocks.h"
#include "network/json_reader.h"
#include "network/json_text_parser.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>

namespace vellora {

namespace {

// A hash of a text in four independent lanes of multiply and rotate: the catalogue lists'
// texts are a good part of a listing, and a general purpose hash would take longer over
// them than reading them does.
size_t quickHash(std::string_view text)
{
    constexpr quint64 odd = 0x9E3779B97F4A7C15ull;
    const auto word = [](const char *at) {
        quint64 value;
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    const auto mix
        = [](quint64 hash, quint64 value) { return (std::rotl(hash, 29) ^ value) * odd; };
    std::array<quint64, 4> lanes { odd, odd + 1, odd + 2, odd + 3 };
    const char *at = text.data();
    const char *const end = at + text.size();
    for (; end - at >= 32; at += 32) {
        for (size_t i = 0; i < lanes.size(); ++i)
            lanes[i] = mix(lanes[i], word(at + 8 * i));
    }
    quint64 hash = text.size();
    for (const quint64 lane : lanes)
        hash = mix(hash, lane);
    for (; end - at >= 8; at += 8)
        hash = mix(hash, word(at));
    quint64 tail = 0;
    std::memcpy(&tail, at, size_t(end - at));
    hash = mix(hash, tail);
    return size_t(hash ^ (hash >> 32));
}

// Reads the records while it reads the text. A syntax fault ends the reading at once (the
// lexer throws); a value of the wrong type does not, because the whole text must still
// prove to be JSON (a syntax fault anywhere wins over a wrong type, as when a tree is
// parsed first) and because a later repeat of the key can replace the value. So every
// reading step returns the wrong type it met, if any, and each record keeps one per field,
// cleared when its key comes again.
class ListingReader final : private json_detail::JsonTextParser
{
public:
    explicit ListingReader(std::string_view text)
        : JsonTextParser(text)
    {
    }

    // The records, and in wrongType the first wrong type in fromJson's order (null when
    // there is none).
    AllProjectsResponse document(QString &wrongType)
    {
        if (m_end - m_pos >= 3 && std::memcmp(m_pos, "\xEF\xBB\xBF", 3) == 0)
            m_pos += 3;
        skipWhitespace();
        AllProjectsResponse result;
        wrongType = response(result, JsonPath {}, 0);
        skipWhitespace();
        if (m_pos != m_end)
            fail("unexpected text after the value");
        return result;
    }

private:
    // A field of a record: its key, and the step that reads its value into the record.
    // The tables list the fields in the order their fromJson reads them: where a record
    // has several wrong values, the one reported is the first in this order.
    template<class Record> struct Field
    {
        std::string_view key;
        QString (*read)(ListingReader &, Record &, const JsonPath &, int);
    };

    template<class Member> struct RecordOf;
    template<class Record, class Value> struct RecordOf<Value Record::*>
    {
        using type = Record;
    };

    // A field whose value a step of this reader reads into the member.
    template<auto member, auto step>
    static constexpr Field<typename RecordOf<decltype(member)>::type> field(std::string_view key)
    {
        using Record = typename RecordOf<decltype(member)>::type;
        return { key, [](ListingReader &reader, Record &out, const JsonPath &path, int depth) {
                    return (reader.*step)(out.*member, path, depth);
                } };
    }

    // A field that is read and dropped: nothing in the client needs it, and the server may
    // send it in any form.
    template<class Record> static constexpr Field<Record> ignored(std::string_view key)
    {
        return { key, [](ListingReader &reader, Record &, const JsonPath &, int depth) {
                    reader.value(depth);
                    return QString();
                } };
    }

    static const std::array<Field<AllProjectsResponse>, 3> responseFields;
    static const std::array<Field<Data>, 2> dataFields;
    static const std::array<Field<OrganizationId>, 4> organizationFields;
    static const std::array<Field<ProjectsData>, 24> projectFields;
    static const std::array<Field<Id>, 13> idFields;

    // The value at the position, read as a tree only to name its type.
    QString wrongType(const JsonPath &path, std::string_view expected, int depth)
    {
        const Json found = value(depth);
        return typeErrorText(path, expected, found);
    }

    bool takeNull()
    {
        if (peek() != 'n')
            return false;
        expectLiteral("null");
        return true;
    }

    // Like the lexer's object(): depth is that of the enclosing value. The value of a key
    // of the table is read into out by the field's step; the values of other keys are read
    // and dropped.
    template<class Record, size_t N>
    QString object(
        Record &out, const JsonPath &path, int depth, const std::array<Field<Record>, N> &fields)
    {
        if (peek() != '{')
            return wrongType(path, "an object", depth);
        ++depth;
        if (depth > maxJsonDepth)
            fail("nesting too deep");
        ++m_pos;
        std::array<QString, N> errors;
        skipWhitespace();
        if (peek() == '}') {
            ++m_pos;
            return {};
        }
        // Servers write the keys in a fixed order, usually the table's, so the search
        // starts after the last match.
        size_t next = 0;
        for (;;) {
            skipWhitespace();
            if (peek() != '"')
                fail("expected a member name");
            ++m_pos;
            const std::string_view key = stringView(m_keyScratch);
            skipWhitespace();
            if (peek() != ':')
                fail("expected ':'");
            ++m_pos;
            skipWhitespace();
            size_t field = N;
            for (size_t step = 0; step < N; ++step) {
                size_t i = next + step;
                if (i >= N)
                    i -= N;
                if (fields[i].key == key) {
                    field = i;
                    next = i + 1;
                    break;
                }
            }
            if (field == N)
                value(depth);
            else
                errors[field] = fields[field].read(
                    *this, out, JsonPath { &path, fields[field].key, -1 }, depth);
            skipWhitespace();
            const char separator = peek();
            ++m_pos;
            if (separator == ',')
                continue;
            if (separator == '}')
                break;
            --m_pos;
            fail("expected ',' or '}'");
        }
        for (QString &error : errors) {
            if (!error.isNull())
                return std::move(error);
        }
        return {};
    }

    // Like the lexer's array(), with entry(index, depth) reading each entry.
    template<class Entry> void list(int depth, Entry entry)
    {
        ++depth;
        if (depth > maxJsonDepth)
            fail("nesting too deep");
        ++m_pos;
        skipWhitespace();
        if (peek() == ']') {
            ++m_pos;
            return;
        }
        for (qsizetype index = 0;; ++index) {
            skipWhitespace();
            entry(index, depth);
            skipWhitespace();
            const char separator = peek();
            ++m_pos;
            if (separator == ',')
                continue;
            if (separator == ']')
                break;
            --m_pos;
            fail("expected ',' or ']'");
        }
    }

    // A text view that stays valid for the whole reading: the answer's own bytes, or a kept
    // copy of a decoded one.
    std::string_view kept(std::string_view utf8)
    {
        if (utf8.data() != m_scratch.data())
            return utf8;
        return m_keptTexts.emplace_back(utf8);
    }

    QString text(std::optional<QString> &out, const JsonPath &path, int depth)
    {
        out.reset();
        if (takeNull())
            return {};
        if (peek() != '"')
            return wrongType(path, "text", depth);
        ++m_pos;
        out = m_blocks.fromUtf8(stringView(m_scratch));
        return {};
    }

    // For texts that repeat across the listing (the catalogue's, statuses, countries):
    // equal texts share one string, which saves an allocation for every repeat, and as
    // much again when the listing is freed.
    QString sharedText(std::optional<QString> &out, const JsonPath &path, int depth)
    {
        out.reset();
        if (takeNull())
            return {};
        if (peek() != '"')
            return wrongType(path, "text", depth);
        ++m_pos;
        const std::string_view utf8 = stringView(m_scratch);
        auto known = m_texts.find(utf8);
        if (known == m_texts.end()) {
            known = m_texts
                        .emplace(kept(utf8), QString::fromUtf8(utf8.data(), qsizetype(utf8.size())))
                        .first;
        }
        out = known->second;
        return {};
    }

    QString boolean(std::optional<bool> &out, const JsonPath &path, int depth)
    {
        out.reset();
        if (peek() == 't') {
            expectLiteral("true");
            out = true;
        } else if (peek() == 'f') {
            expectLiteral("false");
            out = false;
        } else if (!takeNull()) {
            return wrongType(path, "a boolean", depth);
        }
        return {};
    }

    QString wholeNumber(std::optional<qint64> &out, const JsonPath &path, int depth)
    {
        out.reset();
        if (takeNull())
            return {};
        const Json found = value(depth);
        if (found.is_number_integer() && !found.is_number_unsigned()) {
            out = found.get<std::int64_t>();
            return {};
        }
        if (found.is_number_unsigned()) {
            const auto whole = found.get<std::uint64_t>();
            if (whole <= std::uint64_t(std::numeric_limits<qint64>::max())) {
                out = qint64(whole);
                return {};
            }
        }
        return typeErrorText(path, "a whole number", found);
    }

    QString dateTime(std::optional<QDateTime> &out, const JsonPath &path, int depth)
    {
        out.reset();
        if (takeNull())
            return {};
        if (peek() != '"')
            return wrongType(path, "an ISO 8601 date", depth);
        ++m_pos;
        const std::string_view utf8 = stringView(m_scratch);
        // Dates repeat as texts do (every entry of the catalogue carries its own), and
        // reading one costs more than looking it up.
        if (const auto known = m_dates.find(utf8); known != m_dates.end()) {
            out = known->second;
            return {};
        }
        auto parsed = parseIsoDateTime(utf8);
        if (!parsed)
            return dateErrorText(path, utf8);
        m_dates.emplace(kept(utf8), *parsed);
        out = std::move(parsed);
        return {};
    }

    QString anyValue(std::optional<Json> &out, const JsonPath &, int depth)
    {
        out.reset();
        if (!takeNull())
            out = value(depth);
        return {};
    }

    QString textList(QStringList &out, const JsonPath &path, int depth)
    {
        out.clear();
        if (takeNull())
            return {};
        if (peek() != '[')
            return wrongType(path, "a list", depth);
        QString error;
        list(depth, [&](qsizetype index, int entryDepth) {
            if (peek() == '"') {
                ++m_pos;
                out.append(m_blocks.fromUtf8(stringView(m_scratch)));
                return;
            }
            QString wrong = wrongType(JsonPath { &path, {}, index }, "text", entryDepth);
            if (error.isNull())
                error = std::move(wrong);
        });
        return error;
    }

    template<class Record>
    QString recordList(QList<Record> &out, const JsonPath &path, int depth,
        QString (ListingReader::*read)(Record &, const JsonPath &, int))
    {
        out.clear();
        if (takeNull())
            return {};
        if (peek() != '[')
            return wrongType(path, "a list", depth);
        const char *const start = m_pos;
        QString error;
        list(depth, [&](qsizetype index, int entryDepth) {
            // The list grows by what the text still to read holds, at the size per record
            // read so far, rather than by doubling: 100,000 projects that double hold the
            // old half beside the new one at each step, and end with up to half their room
            // unused. Never more than doubling, should the first records be unusually
            // short (or, for a project's own lists, the rest of the listing be long).
            if (index >= 16 && index == out.capacity()) {
                const double perRecord = double(m_pos - start) / double(index);
                const auto ahead = qsizetype(double(m_end - m_pos) / perRecord * 1.05) + 16;
                out.reserve(index + std::min(ahead, index));
            }
            QString wrong
                = (this->*read)(out.emplaceBack(), JsonPath { &path, {}, index }, entryDepth);
            if (error.isNull() && !wrong.isNull())
                error = std::move(wrong);
        });
        return error;
    }

    // A project's domains, platforms and technologies are entries of the organisation's
    // catalogue, so the same few lists come again and again. A list whose text was read
    // before takes the list read then: the repeats cost no memory, and nothing to free.
    QString catalogueList(QList<Id> &out, const JsonPath &path, int depth)
    {
        const char *const start = m_pos;
        QString error = recordList(out, path, depth, &ListingReader::id);
        if (!error.isNull() || out.isEmpty() || !m_sharingLists)
            return error;
        const std::string_view text(start, size_t(m_pos - start));
        const ListText key { text, quickHash(text) };
        ++m_listsLookedUp;
        if (const auto known = m_catalogueLists.find(key); known != m_catalogueLists.end()) {
            out = known->second;
            ++m_listsFound;
        } else if (m_catalogueLists.size() < maxCatalogueLists) {
            m_catalogueLists.emplace(key, out);
        }
        // Where the lists hardly ever come again, looking them up costs more than it
        // saves: after a first thousand, a listing that found fewer than one in eight
        // stops looking.
        if (m_listsLookedUp == 1024 && m_listsFound * 8 < m_listsLookedUp) {
            m_sharingLists = false;
            m_catalogueLists.clear();
        }
        return {};
    }

    template<class Record>
    QString record(std::optional<Record> &out, const JsonPath &path, int depth,
        QString (ListingReader::*read)(Record &, const JsonPath &, int))
    {
        out.reset();
        if (takeNull())
            return {};
        return (this->*read)(out.emplace(), path, depth);
    }

    QString response(AllProjectsResponse &out, const JsonPath &path, int depth)
    {
        return object(out, path, depth, responseFields);
    }

    QString dataRecord(std::optional<Data> &out, const JsonPath &path, int depth)
    {
        return record(out, path, depth, &ListingReader::data);
    }

    QString data(Data &out, const JsonPath &path, int depth)
    {
        return object(out, path, depth, dataFields);
    }

    QString projectList(QList<ProjectsData> &out, const JsonPath &path, int depth)
    {
        return recordList(out, path, depth, &ListingReader::project);
    }

    QString organizationRecord(std::optional<OrganizationId> &out, const JsonPath &path, int depth)
    {
        return record(out, path, depth, &ListingReader::organization);
    }

    QString organization(OrganizationId &out, const JsonPath &path, int depth)
    {
        return object(out, path, depth, organizationFields);
    }

    QString project(ProjectsData &out, const JsonPath &path, int depth)
    {
        return object(out, path, depth, projectFields);
    }

    QString id(Id &out, const JsonPath &path, int depth)
    {
        return object(out, path, depth, idFields);
    }

    std::string m_keyScratch;
    std::string m_scratch;
    std::unordered_map<std::string_view, QString> m_texts;
    std::unordered_map<std::string_view, QDateTime> m_dates;
    std::deque<std::string> m_keptTexts;
    // Bounded, so that a listing whose lists never repeat costs little memory for them.
    static constexpr size_t maxCatalogueLists = 4096;
    // A list's text with its hash, worked out once.
    struct ListText
    {
        std::string_view text;
        size_t hash;
        bool operator==(const ListText &other) const
        {
            return hash == other.hash && text == other.text;
        }
    };
    struct ListTextHash
    {
        size_t operator()(const ListText &key) const noexcept { return key.hash; }
    };
    std::unordered_map<ListText, QList<Id>, ListTextHash> m_catalogueLists;
    bool m_sharingLists = true;
    size_t m_listsLookedUp = 0;
    size_t m_listsFound = 0;
    // The texts of each project's own, which rarely repeat: they share large blocks, so
    // reading and freeing them costs an allocation per block, not per text.
    TextBlocks m_blocks;
};

using R = ListingReader;

const std::array<R::Field<AllProjectsResponse>, 3> R::responseFields {
    field<&AllProjectsResponse::message, &R::text>("message"),
    field<&AllProjectsResponse::success, &R::boolean>("success"),
    field<&AllProjectsResponse::data, &R::dataRecord>("data"),
};

const std::array<R::Field<Data>, 2> R::dataFields {
    field<&Data::projects, &R::projectList>("projects"),
    field<&Data::organizationDetails, &R::organizationRecord>("organizationDetails"),
};

const std::array<R::Field<OrganizationId>, 4> R::organizationFields {
    field<&OrganizationId::id, &R::text>("_id"),
    field<&OrganizationId::name, &R::text>("name"),
    field<&OrganizationId::logo, &R::text>("logo"),
    field<&OrganizationId::lastSyncTime, &R::wholeNumber>("lastSyncTime"),
};

const std::array<R::Field<ProjectsData>, 24> R::projectFields {
    field<&ProjectsData::id, &R::text>("_id"),
    ignored<ProjectsData>("organizationId"),
    field<&ProjectsData::orgCode, &R::sharedText>("orgCode"),
    field<&ProjectsData::name, &R::text>("name"),
    field<&ProjectsData::logo, &R::text>("logo"),
    field<&ProjectsData::description, &R::text>("description"),
    field<&ProjectsData::domainId, &R::catalogueList>("domainId"),
    field<&ProjectsData::platformId, &R::catalogueList>("platformId"),
    field<&ProjectsData::technologyId, &R::catalogueList>("technologyId"),
    field<&ProjectsData::duration, &R::sharedText>("duration"),
    field<&ProjectsData::teamSize, &R::sharedText>("teamSize"),
    field<&ProjectsData::website, &R::text>("website"),
    field<&ProjectsData::videoLink, &R::text>("videoLink"),
    field<&ProjectsData::screenShots, &R::textList>("screenShots"),
    field<&ProjectsData::iosAppStoreLink, &R::text>("iosAppStoreLink"),
    field<&ProjectsData::androidPlayStoreLink, &R::text>("androidPlayStoreLink"),
    field<&ProjectsData::clientName, &R::sharedText>("clientName"),
    field<&ProjectsData::clientCountry, &R::sharedText>("clientCountry"),
    field<&ProjectsData::status, &R::sharedText>("status"),
    field<&ProjectsData::createdDate, &R::dateTime>("createdDate"),
    field<&ProjectsData::updatedDate, &R::dateTime>("updatedDate"),
    field<&ProjectsData::deleted, &R::boolean>("deleted"),
    field<&ProjectsData::deletedAt, &R::anyValue>("deletedAt"),
    field<&ProjectsData::version, &R::wholeNumber>("__v"),
};

const std::array<R::Field<Id>, 13> R::idFields {
    field<&Id::id, &R::sharedText>("_id"),
    field<&Id::title, &R::sharedText>("title"),
    field<&Id::remark, &R::sharedText>("remark"),
    field<&Id::userId, &R::sharedText>("userId"),
    field<&Id::recordType, &R::sharedText>("recordType"),
    field<&Id::createdBy, &R::sharedText>("createdBy"),
    field<&Id::categoryId, &R::sharedText>("categoryId"),
    field<&Id::status, &R::sharedText>("status"),
    field<&Id::createdDate, &R::dateTime>("createdDate"),
    field<&Id::updatedDate, &R::dateTime>("updatedDate"),
    field<&Id::deleted, &R::boolean>("deleted"),
    field<&Id::deletedAt, &R::anyValue>("deletedAt"),
    field<&Id::version, &R::wholeNumber>("__v"),
};

} // namespace

std::expected<AllProjectsResponse, ListingFailure> readListing(std::string_view text)
{
    QString wrongType;
    try {
        ListingReader reader(text);
        AllProjectsResponse result = reader.document(wrongType);
        if (wrongType.isNull())
            return result;
    } catch (const json_detail::ParseFailure &failure) {
        return std::unexpected(ListingFailure { ListingFailure::Kind::NotJson, failure.message });
    }
    return std::unexpected(ListingFailure { ListingFailure::Kind::WrongType, wrongType });
}

} // namespace vellora
