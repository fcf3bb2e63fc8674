/*
 * Reads JSON text in one forward pass by recursive descent and builds the Json value as it goes.
 * document() is the entry: value() looks at the first byte and hands over to the object, array,
 * string, literal or number reader, and the first two call value() again one level deeper. All of
 * them share one position, m_pos, and on success leave it just after what they consumed. Members
 * and elements of containers still open wait on two stacks shared by all levels. A fault is thrown
 * as a ParseFailure from wherever it is found, which leaves position and stacks as they were, so a
 * parser serves for one text only.
 */
#pragma once

// The reading of JSON text shared by parseJson and the readers that go from an answer's
// text straight to its records: both must accept, refuse and report exactly alike, so
// they share one lexer. Not for use outside the network library.

#include "network/json_parser.h"

#include <QByteArrayView>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellora::json_detail {

// Leaves the parser by exception from any depth; parseJson catches it and returns the message as
// its error.
struct ParseFailure
{
    QString message;
};

// Keeps pointers into the text and no copy of it, so the text must outlive the parser. It need not
// end in a NUL, since m_end bounds the reading.
class JsonTextParser
{
public:
    explicit JsonTextParser(std::string_view text)
        : m_begin(text.data())
        , m_pos(text.data())
        , m_end(text.data() + text.size())
    {
    }

    Json document()
    {
        // A byte order mark is tolerated, as most readers do.
        if (m_end - m_pos >= 3 && std::memcmp(m_pos, "\xEF\xBB\xBF", 3) == 0)
            m_pos += 3;
        skipWhitespace();
        // Depth counts the open containers, so the outermost value starts at 0. It may be of any
        // kind, a bare number or string included.
        Json result = value(0);
        skipWhitespace();
        if (m_pos != m_end)
            fail("unexpected text after the value");
        return result;
    }

protected:
    // Reports the current position, counted from the start of the text with a byte order mark
    // included. Callers that have already moved past the offending byte step back first.
    [[noreturn]] void fail(const char *what) const
    {
        throw ParseFailure { QString::fromLatin1(what) + u" at byte "_qs
            + QString::number(m_pos - m_begin) };
    }

    void skipWhitespace()
    {
        while (
            m_pos < m_end && (*m_pos == ' ' || *m_pos == '\n' || *m_pos == '\r' || *m_pos == '\t'))
            ++m_pos;
    }

    // The '\0' at the end matches nothing the grammar allows, so callers can compare without
    // testing for the end themselves.
    char peek() const { return m_pos < m_end ? *m_pos : '\0'; }

    void expectLiteral(std::string_view literal)
    {
        // The length is tested first so that memcmp stays inside the text. Only the literal's own
        // bytes are compared: in "truex" the "x" is refused by whoever reads on after the value.
        if (size_t(m_end - m_pos) < literal.size()
            || std::memcmp(m_pos, literal.data(), literal.size()) != 0)
            fail("invalid literal");
        m_pos += literal.size();
    }

    Json value(int depth)
    {
        // Expects leading whitespace to be skipped already.
        if (m_pos >= m_end)
            fail("unexpected end of input");
        switch (*m_pos) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            // string() starts after the opening quote.
            ++m_pos;
            return Json(string());
        case 't':
            expectLiteral("true");
            return Json(true);
        case 'f':
            expectLiteral("false");
            return Json(false);
        case 'n':
            expectLiteral("null");
            return Json(nullptr);
        default:
            // Takes every other byte too, and refuses those that cannot start a number with
            // "invalid value".
            return number();
        }
    }

    Json object(int depth)
    {
        // Tested before anything is read, so recursion ends here: 256 nested containers are
        // accepted, the 257th is refused.
        if (depth > maxJsonDepth)
            fail("nesting too deep");
        ++m_pos;
        Json result(Json::value_t::object);
        skipWhitespace();
        // The empty object is settled here, so inside the loop a member name is required. That is
        // what refuses a comma before the closing brace.
        if (peek() == '}') {
            ++m_pos;
            return result;
        }
        // Members gather on a shared stack first so that each object's storage is
        // allocated once, at its final size.
        const size_t base = m_members.size();
        // Maps a name to its absolute position in m_members, not to one relative to base. Each
        // object has its own, so equal names in nested objects do not meet.
        std::unordered_map<std::string, size_t> index; // only for large objects
        for (;;) {
            skipWhitespace();
            if (peek() != '"')
                fail("expected a member name");
            ++m_pos;
            std::string key = string();
            skipWhitespace();
            if (peek() != ':')
                fail("expected ':'");
            ++m_pos;
            skipWhitespace();
            // A nested object stacks its members above these and removes them before returning, so
            // afterwards the top of the stack belongs to this object again.
            Json member = value(depth);
            // Overwriting in place keeps the first position with the last value:
            // {"a":1,"b":2,"a":3} becomes a = 3, b = 2.
            if (const size_t existing = findMember(base, key, index); existing != npos) {
                m_members[existing].second = std::move(member);
            } else {
                // Up to 32 members are searched one by one. When a 33rd distinct name arrives, the
                // first 32 are entered at once, and from then on each new name is added as it
                // comes.
                if (!index.empty() || m_members.size() - base == indexThreshold) {
                    if (index.empty()) {
                        for (size_t i = base; i < m_members.size(); ++i)
                            index.emplace(m_members[i].first, i);
                    }
                    // Must come before the key is moved away below. The current size is the
                    // position the new member is about to take.
                    index.emplace(key, m_members.size());
                }
                m_members.emplace_back(std::move(key), std::move(member));
            }
            skipWhitespace();
            const char next = peek();
            ++m_pos;
            if (next == ',')
                continue;
            if (next == '}')
                break;
            // Undoes the step above so that the error names the unexpected byte itself.
            --m_pos;
            fail("expected ',' or '}'");
        }
        auto &members = result.get_ref<Json::object_t &>();
        members.reserve(m_members.size() - base);
        for (size_t i = base; i < m_members.size(); ++i)
            members.emplace_back(std::move(m_members[i].first), std::move(m_members[i].second));
        // Drops the emptied entries and hands the stack back to the enclosing object. The vector
        // keeps its capacity, so later objects seldom allocate for it.
        m_members.resize(base);
        return result;
    }

    size_t findMember(size_t base, const std::string &key,
        const std::unordered_map<std::string, size_t> &index) const
    {
        // An empty index means the object is still small enough for the scan, which starts at base
        // so that names of enclosing objects are not matched.
        if (!index.empty()) {
            const auto it = index.find(key);
            return it == index.end() ? npos : it->second;
        }
        for (size_t i = base; i < m_members.size(); ++i) {
            if (m_members[i].first == key)
                return i;
        }
        return npos;
    }

    Json array(int depth)
    {
        if (depth > maxJsonDepth)
            fail("nesting too deep");
        ++m_pos;
        Json result(Json::value_t::array);
        skipWhitespace();
        if (peek() == ']') {
            ++m_pos;
            return result;
        }
        // Same scheme as for objects. The start is kept as an index and not as a pointer, because
        // nested arrays can make the vector reallocate.
        const size_t base = m_elements.size();
        for (;;) {
            skipWhitespace();
            // The element is complete before it is pushed, so nested arrays have already removed
            // their own elements and the order holds.
            m_elements.push_back(value(depth));
            skipWhitespace();
            const char next = peek();
            ++m_pos;
            if (next == ',')
                continue;
            if (next == ']')
                break;
            --m_pos;
            fail("expected ',' or ']'");
        }
        auto &elements = result.get_ref<Json::array_t &>();
        elements.reserve(m_elements.size() - base);
        for (size_t i = base; i < m_elements.size(); ++i)
            elements.push_back(std::move(m_elements[i]));
        m_elements.resize(base);
        return result;
    }

    // After the opening quote; leaves the position after the closing quote.
    std::string string()
    {
        std::string scratch;
        const std::string_view text = stringView(scratch);
        // The view points into scratch only if the text had to be decoded; then scratch is moved
        // out, otherwise the bytes are copied from the input.
        return text.data() == scratch.data() ? std::move(scratch) : std::string(text);
    }

    // The same, without a copy when it can: the string's own bytes when it holds no
    // escape, else its decoded form, written into scratch.
    std::string_view stringView(std::string &scratch)
    {
        // The returned view lasts only as long as the input text or scratch, whichever it points
        // into.
        const char *start = m_pos;
        bool ascii = true;
        while (m_pos < m_end) {
            const auto c = static_cast<unsigned char>(*m_pos);
            if (c == '"') {
                // Pure ASCII is valid UTF-8 by definition, so the check is skipped unless a byte
                // of 0x80 or above was seen.
                if (!ascii)
                    validateUtf8(start, m_pos);
                ++m_pos;
                return { start, size_t(m_pos - 1 - start) };
            }
            // A raw control character leaves the fast path as well; escapedString() then reports
            // it.
            if (c == '\\' || c < 0x20)
                break;
            ascii = ascii && c < 0x80;
            ++m_pos;
        }
        if (!ascii)
            validateUtf8(start, m_pos);
        // What was scanned so far is kept as the beginning of the decoded text, and decoding goes
        // on from the current byte.
        scratch.assign(start, size_t(m_pos - start));
        escapedString(scratch);
        return scratch;
    }

    void escapedString(std::string &result)
    {
        for (;;) {
            if (m_pos >= m_end)
                fail("unterminated string");
            // Plain bytes are copied as whole runs between escapes rather than one at a time.
            const char *runStart = m_pos;
            while (m_pos < m_end) {
                const auto c = static_cast<unsigned char>(*m_pos);
                if (c == '"' || c == '\\' || c < 0x20)
                    break;
                ++m_pos;
            }
            // Checking each run alone is enough: a run ends only before an ASCII byte or at the
            // end of input, so a character split there is invalid anyway.
            validateUtf8(runStart, m_pos);
            result.append(runStart, size_t(m_pos - runStart));
            if (m_pos >= m_end)
                fail("unterminated string");
            const char c = *m_pos++;
            if (c == '"')
                return;
            if (c != '\\') {
                // Back to the control character, so that the error gives its position.
                --m_pos;
                fail("control character in string");
            }
            if (m_pos >= m_end)
                fail("unterminated string");
            switch (*m_pos++) {
            case '"':
                result += '"';
                break;
            case '\\':
                result += '\\';
                break;
            case '/':
                result += '/';
                break;
            case 'b':
                result += '\b';
                break;
            case 'f':
                result += '\f';
                break;
            case 'n':
                result += '\n';
                break;
            case 'r':
                result += '\r';
                break;
            case 't':
                result += '\t';
                break;
            case 'u':
                appendUtf8(result, escapedCodePoint());
                break;
            default:
                --m_pos;
                fail("invalid escape");
            }
        }
    }

    char32_t hex4()
    {
        // With four bytes known to be there, the loop needs no end check.
        if (m_end - m_pos < 4)
            fail("incomplete \\u escape");
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_pos++;
            // Each digit moves the earlier ones up by four bits: "00e9" ends as 0xE9.
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= char32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= char32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= char32_t(c - 'A' + 10);
            else
                fail("invalid \\u escape");
        }
        return value;
    }

    char32_t escapedCodePoint()
    {
        const char32_t first = hex4();
        // Surrogates count only as a high one followed by a low one. Refusing the rest keeps the
        // decoded text valid UTF-8, which has no form for a single surrogate.
        if (first >= 0xDC00 && first <= 0xDFFF)
            fail("lone low surrogate");
        if (first < 0xD800 || first > 0xDBFF)
            return first;
        if (m_end - m_pos < 2 || m_pos[0] != '\\' || m_pos[1] != 'u')
            fail("lone high surrogate");
        m_pos += 2;
        const char32_t second = hex4();
        if (second < 0xDC00 || second > 0xDFFF)
            fail("invalid surrogate pair");
        // Each half carries ten bits. For D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }

    static void appendUtf8(std::string &out, char32_t cp)
    {
        // Expects a code point up to 0x10FFFF that is no surrogate, as escapedCodePoint()
        // delivers. 0xE9 takes two bytes, C3 A9; 0x1F600 takes four, F0 9F 98 80.
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    void validateUtf8(const char *from, const char *to) const
    {
        if (Q_LIKELY(QByteArrayView(from, to).isValidUtf8()))
            return;
        // Only to name the byte where the text stops being UTF-8: each sequence, as long
        // as its first byte says, is checked on its own.
        const auto *p = reinterpret_cast<const unsigned char *>(from);
        const auto *end = reinterpret_cast<const unsigned char *>(to);
        while (p < end) {
            const unsigned char c = *p;
            // A stray continuation byte, 0x80 to 0xBF, is given length 2 here and then fails the
            // check, so it is named at its own position.
            const qsizetype length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // The length test comes first, so a sequence cut off by the end of the range is not
            // read beyond it.
            if (end - p < length || !QByteArrayView(p, length).isValidUtf8())
                break;
            p += length;
        }
        throwInvalidUtf8(p);
    }

    [[noreturn]] void throwInvalidUtf8(const unsigned char *at) const
    {
        // Does not go through fail(), because the bad byte lies before the current position.
        throw ParseFailure { u"invalid UTF-8 at byte "_qs
            + QString::number(reinterpret_cast<const char *>(at) - m_begin) };
    }

    Json number()
    {
        // The grammar is checked by hand before any conversion, because from_chars also accepts
        // forms JSON forbids, such as leading zeros.
        const char *start = m_pos;
        if (peek() == '-')
            ++m_pos;
        if (peek() == '0') {
            // Nothing may follow a leading zero but a fraction or exponent. "01" therefore ends
            // after the 0, and the caller refuses the 1.
            ++m_pos;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9')
                ++m_pos;
        } else {
            fail("invalid value");
        }
        // Set by a dot or an exponent, whatever the value: 1.0 and 1e2 are stored as fractions
        // although they are whole.
        bool fraction = false;
        if (peek() == '.') {
            fraction = true;
            ++m_pos;
            if (!(peek() >= '0' && peek() <= '9'))
                fail("invalid number");
            while (peek() >= '0' && peek() <= '9')
                ++m_pos;
        }
        if (peek() == 'e' || peek() == 'E') {
            fraction = true;
            ++m_pos;
            if (peek() == '+' || peek() == '-')
                ++m_pos;
            if (!(peek() >= '0' && peek() <= '9'))
                fail("invalid number");
            while (peek() >= '0' && peek() <= '9')
                ++m_pos;
        }
        if (!fraction) {
            // Like Json::parse: non-negative whole numbers are unsigned, negative ones
            // signed, and either falls back to a fraction when it does not fit.
            if (*start == '-') {
                // from_chars reports an error for anything below -9223372036854775808, and the
                // number is then read as a double further down.
                std::int64_t whole = 0;
                if (std::from_chars(start, m_pos, whole).ec == std::errc())
                    return Json(whole);
            } else {
                // Holds up to 18446744073709551615; larger numbers become doubles and may lose
                // digits.
                std::uint64_t whole = 0;
                if (std::from_chars(start, m_pos, whole).ec == std::errc())
                    return Json(whole);
            }
        }
        double real = 0;
        const auto [end, error] = std::from_chars(start, m_pos, real);
        // from_chars gives this one error for both too large and too small, so strtod decides:
        // 1e400 becomes infinite and is refused, 1e-400 becomes 0. The copy provides the
        // terminating NUL that strtod needs.
        if (error == std::errc::result_out_of_range) {
            // Too small to represent is a valid number (it becomes zero); too large is not.
            real = std::strtod(std::string(start, m_pos).c_str(), nullptr);
            if (std::isinf(real))
                fail("number out of range");
        } else if (error != std::errc() || end != m_pos) {
            fail("invalid number");
        }
        return Json(real);
    }

    // Means "no such member"; no vector can grow to this position.
    static constexpr size_t npos = size_t(-1);
    static constexpr size_t indexThreshold = 32;

    // Stays at the start of the text and serves only to compute byte positions for errors.
    const char *m_begin;
    const char *m_pos;
    const char *m_end;
    // Holds the members of all objects still open, outer ones first; each object owns the part
    // from its base upwards.
    std::vector<std::pair<std::string, Json>> m_members;
    std::vector<Json> m_elements;
};

} // namespace vellora::json_detail
