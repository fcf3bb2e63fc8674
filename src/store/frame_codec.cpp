/*
 * Turns JSON values and box keys into the bytes of a frame and back: a 32-bit length, the key, a
 * typed value that may be absent, and a CRC-32 over what precedes it. Writing goes from
 * appendFrame through appendTyped, which picks a type byte for each node, or through Writer, which
 * emits the same tags without a tree. Reading goes through one Reader, driven by skipData to
 * validate or by readData to build; both must accept the same bytes. Numbers are little-endian.
 * Reading reports faults by exception, encoding by returned message, and a failed append cuts the
 * buffer back.
 */
#include "store/frame_codec.h"

#include "core/errors.h"
#include "store/crc32.h"

#include <QStringEncoder>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#endif

namespace vellora {

namespace {

// Powers of two are exact as doubles, while the largest 64-bit integers are not: they round up to
// these values. Range checks therefore compare with "below the power", not "up to the maximum".
constexpr double twoTo63 = 9223372036854775808.0;
constexpr double twoTo64 = 18446744073709551616.0;

void appendU32(QByteArray &out, std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

// Text keys are a 1, the size in one byte, then the UTF-8 bytes: "ab" becomes 01 02 61 62. The
// limit of 255 counts bytes, not characters, so 128 two-byte letters (256 bytes) are too many. A
// longer text leaves the encoding empty, which appendFrame relies on isValid to catch.
BoxKey::BoxKey(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > 255)
        return;
    m_encoded.reserve(utf8.size() + 2);
    m_encoded.append(char(1));
    m_encoded.append(char(utf8.size()));
    m_encoded.append(utf8);
}

// Number keys are a 0 and four little-endian bytes, always five in all: 258 becomes 00 02 01 00
// 00.
BoxKey BoxKey::number(std::uint32_t value)
{
    BoxKey key;
    key.m_encoded.append(char(0));
    appendU32(key.m_encoded, value);
    return key;
}

// Reads one key from the front of bytes and ignores what follows it; consumed tells the caller
// where the value begins. It is written only on success, so it must not be read after an empty
// result.
std::optional<BoxKey> BoxKey::decode(QByteArrayView bytes, qsizetype *consumed)
{
    if (bytes.isEmpty())
        return std::nullopt;
    qsizetype size = 0;
    switch (std::uint8_t(bytes[0])) {
    case 0:
        size = 5;
        if (bytes.size() < size)
            return std::nullopt;
        break;
    case 1:
        if (bytes.size() < 2)
            return std::nullopt;
        // The size byte is taken as unsigned, or a text of 128 bytes and more would get a negative
        // size. The length test comes before the UTF-8 check, which would otherwise read past the
        // view.
        size = 2 + std::uint8_t(bytes[1]);
        if (bytes.size() < size || !frame::isValidUtf8(bytes.data() + 2, std::size_t(size - 2)))
            return std::nullopt;
        break;
    default:
        return std::nullopt;
    }
    BoxKey key;
    // A deep copy, so the key may outlive the bytes it was read from.
    key.m_encoded = bytes.first(size).toByteArray();
    *consumed = size;
    return key;
}

// Gives 0 for a text key too, which is also a legal number key; ask isNumber first where the
// difference matters.
std::uint32_t BoxKey::toNumber() const
{
    return isNumber() ? qFromLittleEndian<std::uint32_t>(m_encoded.constData() + 1) : 0;
}

QString BoxKey::toText() const
{
    if (!isValid() || isNumber())
        return {};
    return QString::fromUtf8(m_encoded.constData() + 2, m_encoded.size() - 2);
}

// For showing only: the number 7 and the text "7" look the same here, though their encodings
// differ.
QString BoxKey::displayText() const
{
    return isNumber() ? QString::number(toNumber()) : toText();
}

namespace frame {

namespace {

// Picks the top bit of each byte in a word. ASCII bytes have it clear, so a zero result means
// eight ASCII bytes.
constexpr std::uint64_t highBits = 0x8080808080808080ULL;

// The index of the first byte of a word whose high bit is set, given the high bits.
int firstMarked(std::uint64_t marks)
{
    // The first byte in memory is the lowest of the word on little-endian machines and the highest
    // on others. With marks 0x800000 the lowest set bit is 23, and 23 / 8 gives byte 2. Marks must
    // not be zero: the result would be 8, outside the word.
    if constexpr (std::endian::native == std::endian::little)
        return std::countr_zero(marks) / 8;
    else
        return std::countl_zero(marks) / 8;
}

// The ASCII bytes at the front of [p, end), a word at a time.
const unsigned char *skipAscii(const unsigned char *p, const unsigned char *end)
{
    // Copying through memcpy allows a load from an address of any alignment.
    const auto marksAt = [](const unsigned char *at) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        return word & highBits;
    };
    // The overlapping load at the end needs eight bytes to step back over, so shorter runs go byte
    // by byte.
    if (end - p < 8) {
        while (p < end && *p < 0x80)
            ++p;
        return p;
    }
    // Takes two words a turn and leaves at most 15 bytes. Of 21 bytes, 16 are done here and 5
    // remain; the final load then covers bytes 13 to 20, reading 13 to 15 a second time.
    for (; end - p >= 16; p += 16) {
        if (const std::uint64_t marks = marksAt(p))
            return p + firstMarked(marks);
        if (const std::uint64_t marks = marksAt(p + 8))
            return p + 8 + firstMarked(marks);
    }
    if (end - p >= 8) {
        if (const std::uint64_t marks = marksAt(p))
            return p + firstMarked(marks);
        p += 8;
    }
    if (p == end)
        return p;
    // The last eight bytes, the first of them known to be ASCII already.
    if (const std::uint64_t marks = marksAt(end - 8))
        return end - 8 + firstMarked(marks);
    return end;
}

// Jumps over ASCII runs and judges each other character by its lead byte. p stands on a character
// boundary at every turn, so a continuation byte found there is a fault and falls to the last
// branch.
bool isValidUtf8Scalar(const unsigned char *p, const unsigned char *end)
{
    const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while ((p = skipAscii(p, end)) < end) {
        const unsigned char c = *p;
        const std::ptrdiff_t left = end - p;
        // C0 and C1 are left out because they could only spell characters below U+0080, which take
        // one byte.
        if (c >= 0xC2 && c <= 0xDF) {
            if (left < 2 || !continuation(p[1]))
                return false;
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (left < 3 || !continuation(p[1]) || !continuation(p[2]))
                return false;
            // The lead byte alone does not settle the range: E0 80 80 would spell U+0000 in three
            // bytes, and ED A0 80 would be the surrogate U+D800.
            if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F))
                return false; // overlong, or a UTF-16 surrogate
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (left < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3]))
                return false;
            // F4 90 80 80 would be U+110000, one past the last code point; F0 followed by less
            // than 90 would fit in three bytes.
            if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))
                return false; // overlong, or beyond U+10FFFF
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Not on Windows: there GCC does not align the stack for 32-byte values it spills.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define VELLORA_UTF8_AVX2 1

// Checks 32 bytes at a time with three table look-ups on the nibbles of each byte and the
// byte before it (the lookup method of Keiser and Lemire, "Validating UTF-8 in less than one
// instruction per byte", 2021): each table entry holds the faults that the nibble allows,
// and a byte pair is wrong when all three agree on one. Texts with a letter of another
// script every few dozen bytes defeat any ASCII shortcut; this costs the same on any text.
namespace avx2 {

// Each fault is one bit, so that ANDing the three table entries leaves just the faults on which
// all of them agree.
constexpr char tooShort = 1 << 0; // a lead byte, then no continuation
constexpr char tooLong = 1 << 1; // ASCII, then a continuation
constexpr char overlong3 = 1 << 2;
constexpr char tooLarge = 1 << 3;
constexpr char surrogate = 1 << 4;
constexpr char overlong2 = 1 << 5;
constexpr char tooLarge1000 = 1 << 6;
// Shares its bit with tooLarge1000. Both need a second byte of 80 to 8F after a lead byte of F0
// and up, and they differ in the low nibble of that lead (0 against 5 and up), so one bit serves
// both without confusion.
constexpr char overlong4 = 1 << 6;
// Must stay the top bit: check() cancels it against a mask that is 0x80 wherever a third or fourth
// byte is due.
constexpr char twoConts = char(1 << 7); // a continuation, then another outside a sequence
// The faults that do not depend on the low nibble of the first byte. Every entry of firstLow
// carries them, so that this table never hides them.
constexpr char carry = tooShort | tooLong | twoConts;

// The 256-bit shuffle looks up within each 128-bit half on its own, so both halves need the same
// 16 entries.
[[gnu::target("avx2")]] inline __m256i table(const std::array<char, 16> &entries)
{
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i *>(entries.data()));
    return _mm256_broadcastsi128_si256(half);
}

// Carries the state of one text from block to block. Blocks must be fed in order, starting at a
// character boundary, with checkEnd called after the last. Faults are only ever added to error, so
// it is enough to test it once at the end.
struct Checker
{
    // firstHigh and firstLow are indexed by the nibbles of the byte before, secondHigh by the high
    // nibble of the byte itself.
    __m256i firstHigh;
    __m256i firstLow;
    __m256i secondHigh;
    // Zero bytes are ASCII, so the first block sees no unfinished sequence before it.
    __m256i previous = _mm256_setzero_si256();
    __m256i error = _mm256_setzero_si256();

    // For the surrogate ED A0, nibble E allows tooShort, overlong3 and surrogate; nibble D drops
    // overlong3; nibble A drops tooShort, and surrogate remains. For the valid pair ED 9F, the
    // entry for nibble 9 holds neither remaining bit, and nothing is left.
    [[gnu::target("avx2")]] Checker()
        : firstHigh(table({ tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong,
            twoConts, twoConts, twoConts, twoConts, char(tooShort | overlong2), tooShort,
            char(tooShort | overlong3 | surrogate),
            char(tooShort | tooLarge | tooLarge1000 | overlong4) }))
        , firstLow(table({ char(carry | overlong3 | overlong2 | overlong4), char(carry | overlong2),
              carry, carry, char(carry | tooLarge), char(carry | tooLarge | tooLarge1000),
              char(carry | tooLarge | tooLarge1000), char(carry | tooLarge | tooLarge1000),
              char(carry | tooLarge | tooLarge1000), char(carry | tooLarge | tooLarge1000),
              char(carry | tooLarge | tooLarge1000), char(carry | tooLarge | tooLarge1000),
              char(carry | tooLarge | tooLarge1000),
              char(carry | tooLarge | tooLarge1000 | surrogate),
              char(carry | tooLarge | tooLarge1000), char(carry | tooLarge | tooLarge1000) }))
        , secondHigh(table({ tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
              tooShort, char(tooLong | overlong2 | twoConts | overlong3 | tooLarge1000 | overlong4),
              char(tooLong | overlong2 | twoConts | overlong3 | tooLarge),
              char(tooLong | overlong2 | twoConts | surrogate | tooLarge),
              char(tooLong | overlong2 | twoConts | surrogate | tooLarge), tooShort, tooShort,
              tooShort, tooShort }))
    {
    }

    [[gnu::target("avx2")]] void check(__m256i input)
    {
        if (_mm256_movemask_epi8(input) == 0) {
            // ASCII through: wrong only where the block before left a sequence unfinished.
            checkEnd();
            // Comes after checkEnd, which judges the block still held in previous.
            previous = input;
            return;
        }
        // Shifts work on 16-bit units, so bits of the neighbouring byte slide in, and the shuffle
        // yields zero for an index with its top bit set. This mask clears both.
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        // The last lane of the previous block before the first of this one.
        const __m256i seam = _mm256_permute2x128_si256(previous, input, 0x21);
        // Each position of prev1 holds the byte one before it in the text, prev2 two before, prev3
        // three before. The instruction shifts within 128-bit halves, hence the seam, which
        // supplies the preceding 16 bytes to each half.
        const __m256i prev1 = _mm256_alignr_epi8(input, seam, 15);
        const __m256i prev2 = _mm256_alignr_epi8(input, seam, 14);
        const __m256i prev3 = _mm256_alignr_epi8(input, seam, 13);
        const __m256i highOfPrev
            = _mm256_shuffle_epi8(firstHigh, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
        const __m256i lowOfPrev = _mm256_shuffle_epi8(firstLow, _mm256_and_si256(prev1, nibble));
        const __m256i highOfThis = _mm256_shuffle_epi8(
            secondHigh, _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
        const __m256i special
            = _mm256_and_si256(_mm256_and_si256(highOfPrev, lowOfPrev), highOfThis);
        // Third and fourth bytes of a sequence must be continuations, and nothing else may.
        const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80)));
        // The saturating subtraction reaches 0x80 only from the lead byte up: F0 - 70 is 80, while
        // EF - 70 is 7F. The line above does the same for E0 with 60.
        const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)));
        const __m256i mustContinue
            = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
        // A continuation after a continuation sets the top bit of special, which is right exactly
        // where mustContinue is set. In E2 82 AC both have it at AC and cancel. With "a" in place
        // of AC only mustContinue has it, and with a further continuation only special does;
        // either way a bit stays in error.
        error = _mm256_or_si256(error, _mm256_xor_si256(mustContinue, special));
        previous = input;
    }

    // A sequence begun in the last three bytes and not finished.
    [[gnu::target("avx2")]] void checkEnd()
    {
        // Only the last three places can exceed their limits: a four-byte lead in the third from
        // the end, a lead of three or more in the second, any lead in the last. A block ending in
        // E2 82 leaves E2 - DF = 3, a fault; one ending in C3 A9 leaves nothing.
        const __m256i limits
            = _mm256_setr_epi8(char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                char(0xFF), char(0xFF), char(0xFF), char(0xF0 - 1), char(0xE0 - 1), char(0xC0 - 1));
        error = _mm256_or_si256(error, _mm256_subs_epu8(previous, limits));
    }
};

// From a character boundary to the end.
[[gnu::target("avx2")]] bool isValid(const unsigned char *p, const unsigned char *end)
{
    Checker checker;
    for (; end - p >= 32; p += 32) {
        checker.check(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
        // A long text is mostly right; stopping at the first fault is not worth a test per block.
    }
    // The rest is padded with zeros, which count as ASCII: a sequence cut off by the end of the
    // text meets a zero where a continuation is due and is reported. Copying also avoids loading
    // bytes past the end.
    if (p < end) {
        alignas(32) unsigned char tail[32] = {};
        std::memcpy(tail, p, std::size_t(end - p));
        checker.check(_mm256_load_si256(reinterpret_cast<const __m256i *>(tail)));
    }
    // Needed when the last block is full, with no padding after it to expose an unfinished
    // sequence.
    checker.checkEnd();
    return _mm256_testz_si256(checker.error, checker.error) != 0;
}

} // namespace avx2

bool cpuHasAvx2()
{
    __builtin_cpu_init(); // may run before the library's own start-up code
    return __builtin_cpu_supports("avx2");
}

// Set during start-up. Until then it reads as false, so a check made from another static
// initialiser takes the scalar path and gives the same answer.
const bool hasAvx2 = cpuHasAvx2();
#endif

} // namespace

// True for an empty text. The paths differ in speed, not in the answer: 100 bytes go to the
// vectors at once; 50 bytes whose first non-ASCII byte is at 10 still have 40 left and go there
// too; with that byte at 30, the 20 left are checked one character at a time.
bool isValidUtf8(const char *data, std::size_t size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const auto *end = p + size;
#ifdef VELLORA_UTF8_AVX2
    // Long texts in blocks from the start; short ones mostly ASCII all through.
    constexpr std::ptrdiff_t worthVectors = 32;
    if (hasAvx2 && end - p >= 2 * worthVectors)
        return avx2::isValid(p, end);
#endif
    p = skipAscii(p, end);
    if (p == end)
        return true;
#ifdef VELLORA_UTF8_AVX2
    // The first byte that is not ASCII starts a character.
    if (hasAvx2 && end - p >= worthVectors)
        return avx2::isValid(p, end);
#endif
    return isValidUtf8Scalar(p, end);
}

namespace {

// Throwing lets the recursive readers stop at any depth without passing a result up. validateValue
// turns the exception into a message; decodeValue lets it reach its caller.
[[noreturn]] void fail(const QString &message)
{
    throw DataError(message);
}

// A cursor over bytes it does not own. p never passes end, because each read calls need before it
// moves. Clearing checkText skips the UTF-8 check alone; lengths are still checked.
struct Reader
{
    const unsigned char *p;
    const unsigned char *end;
    bool checkText = true;

    std::size_t left() const { return std::size_t(end - p); }
    void need(std::size_t count) const
    {
        // Compares with what is left rather than computing p + count, which could point far beyond
        // the buffer for a damaged count.
        if (left() < count)
            fail(QStringLiteral("Unexpected end of value."));
    }
    std::uint8_t u8()
    {
        need(1);
        return *p++;
    }
    std::uint32_t u32()
    {
        need(4);
        const auto value = qFromLittleEndian<std::uint32_t>(p);
        p += 4;
        return value;
    }
    double f64()
    {
        need(8);
        const auto bits = qFromLittleEndian<std::uint64_t>(p);
        p += 8;
        return std::bit_cast<double>(bits);
    }
    const char *take(std::size_t count)
    {
        need(count);
        const auto *start = reinterpret_cast<const char *>(p);
        p += count;
        return start;
    }
    // The view points into the input, so a caller that keeps the text must copy it.
    std::string_view text()
    {
        const std::uint32_t size = u32();
        const char *data = take(size);
        if (checkText && !isValidUtf8(data, size))
            fail(QStringLiteral("Text is not valid UTF-8."));
        return { data, size };
    }
};

// Whole numbers travel as doubles; they come back truncated, and must fit a 64-bit
// integer of either sign.
double checkedWhole(double value)
{
    // Has to come first: both range comparisons are false for NaN and would let it through to the
    // integer casts.
    if (!std::isfinite(value))
        fail(QStringLiteral("Whole number is not finite."));
    const double whole = std::trunc(value);
    // Both ends are exact: -2^63 is accepted as the lowest signed value and 2^64 is refused as one
    // past the highest unsigned one.
    if (whole < -twoTo63 || whole >= twoTo64)
        fail(QStringLiteral("Whole number out of range."));
    return whole;
}

// 3.7 comes back as 3. From 2^63 on, a cast to the signed type would be undefined, so those values
// become unsigned.
Json wholeNumber(double value)
{
    const double whole = checkedWhole(value);
    if (whole < twoTo63)
        return Json(std::int64_t(whole));
    return Json(std::uint64_t(whole));
}

// The reference points into holder, which must not be assigned again while it is used. Callers
// check the count against the remaining bytes first, so a damaged count cannot reserve gigabytes.
Json::array_t &newArray(Json &holder, std::size_t capacity)
{
    holder = Json::array();
    auto &array = holder.get_ref<Json::array_t &>();
    array.reserve(capacity);
    return array;
}

// The count of a list or map whose elements take at least minimumSize bytes each.
std::uint32_t countOf(Reader &in, std::size_t minimumSize)
{
    // The minimum is the smallest element the format allows: 8 for a number, 4 for an empty text
    // in a text list, 1 for a null in a list, 2 for a map entry of two nulls. A number list
    // claiming 1000 elements with 100 bytes left is refused before any loop or allocation.
    const std::uint32_t count = in.u32();
    if (std::size_t(count) * minimumSize > in.left())
        fail(QStringLiteral("Unexpected end of value."));
    return count;
}

// The outermost value has depth 0, and maxDepth itself is still accepted. The encoder applies the
// same limit, which also bounds the recursion here.
void checkDepth(int depth)
{
    if (depth > maxDepth)
        fail(QStringLiteral("Value nested too deeply."));
}

// Walks one value, checking what reading it would check, without building anything:
// opening a box validates every live value this way, and a tree would cost many times the
// bytes. Refuses exactly what readData refuses, with the same words.
void skipData(Reader &in, std::uint8_t type, int depth)
{
    checkDepth(depth);
    switch (type) {
    case Null:
        return;
    case Int:
        checkedWhole(in.f64());
        return;
    case Double:
        // Any eight bytes are an acceptable double, NaN included, so only their presence matters.
        // Int differs: it has to become an integer.
        in.take(8);
        return;
    case Bool:
        in.take(1);
        return;
    case String:
        in.text();
        return;
    case ByteList:
    case BoolList:
        // These lists take one byte per element, so the count is also the size.
        in.take(in.u32());
        return;
    case IntList: {
        const std::uint32_t count = countOf(in, 8);
        for (std::uint32_t i = 0; i < count; ++i)
            checkedWhole(in.f64());
        return;
    }
    case DoubleList:
        in.take(std::size_t(countOf(in, 8)) * 8);
        return;
    case StringList: {
        const std::uint32_t count = countOf(in, 4);
        for (std::uint32_t i = 0; i < count; ++i)
            in.text();
        return;
    }
    case List: {
        const std::uint32_t count = countOf(in, 1);
        for (std::uint32_t i = 0; i < count; ++i)
            skipData(in, in.u8(), depth + 1);
        return;
    }
    case Map: {
        const std::uint32_t count = countOf(in, 2);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t keyType = in.u8();
            // A text key is read in place, without a depth check of its own, as in readMap; any
            // other key counts as a nested value. Changing one side alone would make validation
            // and reading disagree.
            if (keyType == String)
                in.text();
            else
                skipData(in, keyType, depth + 1);
            skipData(in, in.u8(), depth + 1);
        }
        return;
    }
    default:
        fail(QStringLiteral("Unknown value type %1.").arg(type));
    }
}

Json readData(Reader &in, std::uint8_t type, int depth);

Json readTyped(Reader &in, int depth)
{
    return readData(in, in.u8(), depth);
}

void readMap(Reader &in, int depth, Json &result)
{
    const std::uint32_t count = countOf(in, 2);
    result = Json::object();
    Json::object_t &object = result.get_ref<Json::object_t &>();
    // Short strings keep their characters inside the string object, so a reallocation would leave
    // the views in index dangling. At most count entries are added, so none happens.
    object.reserve(count);
    // Duplicate keys keep their first place and their last value. Large maps find them
    // through an index; the reserve above keeps the indexed keys in place.
    std::unordered_map<std::string_view, std::size_t> index;
    // Works on the underlying vector, since the ordered object's own emplace searches all entries
    // for the key at each call.
    auto &entries = static_cast<Json::object_t::Container &>(object);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t keyType = in.u8();
        std::string key;
        if (keyType == String) {
            key.assign(in.text());
        } else {
            // Other keys become their JSON text: the whole number 5 turns into "5" and true into
            // "true". They then collide with a text key of the same spelling, and the later entry
            // wins.
            Json keyValue = readData(in, keyType, depth + 1);
            key = keyValue.is_string() ? keyValue.get<std::string>() : keyValue.dump();
        }
        // Read before looking for a duplicate, as its bytes must be consumed either way. The
        // entries a:1, b:2, a:3 give a:3, b:2.
        Json value = readTyped(in, depth + 1);
        if (count <= 16) {
            auto it = std::find_if(entries.begin(), entries.end(),
                [&](const auto &entry) { return entry.first == key; });
            if (it != entries.end()) {
                it->second = std::move(value);
                continue;
            }
            entries.emplace_back(std::move(key), std::move(value));
        } else {
            const auto found = index.find(key);
            if (found != index.end()) {
                entries[found->second].second = std::move(value);
                continue;
            }
            entries.emplace_back(std::move(key), std::move(value));
            // The view must be taken from the stored entry: the local key has been moved from and
            // dies with this turn of the loop.
            index.emplace(entries.back().first, entries.size() - 1);
        }
    }
}

// Builds what skipData merely walks. A change to the layout or the checks of a type has to be made
// in both, or a value could pass validation and then fail to load.
Json readData(Reader &in, std::uint8_t type, int depth)
{
    checkDepth(depth);
    Json result;
    switch (type) {
    case Null:
        break;
    case Int:
        result = wholeNumber(in.f64());
        break;
    case Double:
        result = in.f64();
        break;
    case Bool:
        result = in.u8() != 0;
        break;
    case String:
        result = std::string(in.text());
        break;
    case ByteList: {
        const std::uint32_t count = in.u32();
        // Taken before the array is reserved, so the count is known to fit the input.
        const char *data = in.take(count);
        auto &array = newArray(result, count);
        // The cast to an unsigned byte keeps FF at 255 where char is signed.
        for (std::uint32_t i = 0; i < count; ++i)
            array.emplace_back(std::uint64_t(std::uint8_t(data[i])));
        break;
    }
    case IntList: {
        const std::uint32_t count = countOf(in, 8);
        auto &array = newArray(result, count);
        for (std::uint32_t i = 0; i < count; ++i)
            array.push_back(wholeNumber(in.f64()));
        break;
    }
    case DoubleList: {
        const std::uint32_t count = countOf(in, 8);
        auto &array = newArray(result, count);
        for (std::uint32_t i = 0; i < count; ++i)
            array.emplace_back(in.f64());
        break;
    }
    case BoolList: {
        const std::uint32_t count = in.u32();
        const char *data = in.take(count);
        auto &array = newArray(result, count);
        for (std::uint32_t i = 0; i < count; ++i)
            array.emplace_back(data[i] != 0);
        break;
    }
    case StringList: {
        const std::uint32_t count = countOf(in, 4);
        auto &array = newArray(result, count);
        for (std::uint32_t i = 0; i < count; ++i)
            array.emplace_back(std::string(in.text()));
        break;
    }
    case List: {
        const std::uint32_t count = countOf(in, 1);
        auto &array = newArray(result, count);
        for (std::uint32_t i = 0; i < count; ++i)
            array.push_back(readTyped(in, depth + 1));
        break;
    }
    case Map:
        readMap(in, depth, result);
        break;
    default:
        fail(QStringLiteral("Unknown value type %1.").arg(type));
    }
    return result;
}

// The whole of bytes must be one value.
void checkAllRead(const Reader &in)
{
    // Leftover bytes mean the length around the value and its content disagree, so the value is
    // refused even though it could be read.
    if (in.p != in.end)
        fail(QStringLiteral("Unexpected bytes after the value."));
}

Reader readerOf(QByteArrayView bytes, bool checkText)
{
    const auto *begin = reinterpret_cast<const unsigned char *>(bytes.data());
    return Reader { begin, begin + bytes.size(), checkText };
}

// --- encoding ---

// Appends to a byte array through a raw pointer, growing it geometrically; the array is
// cut to what was written when the sink goes away.
class Sink
{
public:
    // Starts behind the bytes already present. While the sink lives, the array is longer than what
    // was written and its address is cached, so nothing else may resize it or rely on its size.
    explicit Sink(QByteArray &buffer)
        : m_buffer(buffer)
        , m_used(buffer.size())
        , m_data(buffer.data())
    {
    }
    ~Sink() { m_buffer.resize(m_used); }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    void byte(std::uint8_t value) { *grow(1) = char(value); }
    void u32(std::uint32_t value) { qToLittleEndian(value, grow(4)); }
    void f64(double value) { qToLittleEndian(std::bit_cast<std::uint64_t>(value), grow(8)); }
    // The byte count, then the bytes.
    void sizedBytes(const void *data, std::uint32_t size)
    {
        char *at = grow(4 + qsizetype(size));
        qToLittleEndian(size, at);
        std::memcpy(at + 4, data, size);
    }
    void bytes(const void *data, std::size_t size)
    {
        if (size)
            std::memcpy(grow(qsizetype(size)), data, size);
    }
    qsizetype size() const { return m_used; }
    // Moves only the mark; the destructor does the actual cut.
    void truncate(qsizetype size) { m_used = size; }
    // Valid until the next write, which may move the array.
    char *at(qsizetype offset) { return m_data + offset; }

private:
    char *grow(qsizetype count)
    {
        // Doubling keeps the cost of many small writes low: a full array of 1000 bytes asked for
        // 10 more grows to 2000. The returned pointer holds only until the next call.
        if (m_used + count > m_buffer.size()) {
            m_buffer.resize(std::max({ m_used + count, m_buffer.size() * 2, qsizetype(256) }));
            m_data = m_buffer.data();
        }
        char *at = m_data + m_used;
        m_used += count;
        return at;
    }

    QByteArray &m_buffer;
    qsizetype m_used;
    char *m_data;
};

// Checks before it writes, but its caller may already have written a type byte; the outermost
// function removes that on failure.
std::expected<void, QString> appendText(Sink &out, const std::string &text)
{
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(QStringLiteral("Text too long for the store."));
    if (!isValidUtf8(text.data(), text.size()))
        return std::unexpected(QStringLiteral("Text is not valid UTF-8."));
    out.sizedBytes(text.data(), std::uint32_t(text.size()));
    return {};
}

std::expected<double, QString> wholeAsDouble(const Json &value)
{
    // Doubles hold whole numbers exactly only up to 2^53, so 9007199254740993 is stored as
    // 9007199254740992. The largest signed value rounds to 2^63 and is read back as an unsigned
    // number.
    if (value.is_number_unsigned()) {
        const double asDouble = double(value.get<std::uint64_t>());
        // The largest unsigned values round up to 2^64, which no integer can read back.
        if (asDouble >= twoTo64)
            return std::unexpected(QStringLiteral("Whole number too large for the store."));
        return asDouble;
    }
    return double(value.get<std::int64_t>());
}

// member: the name of the map member holding the list, or nothing.
std::uint8_t listType(
    const Json::array_t &list, const ListHints &hints, std::optional<std::string_view> member)
{
    // An empty list has no elements to tell its type, so the member name decides. This also keeps
    // the flags below, which start as true, from all holding for no elements.
    if (list.empty()) {
        const auto &texts = hints.textListMembers;
        return member && std::find(texts.begin(), texts.end(), *member) != texts.end() ? StringList
                                                                                       : List;
    }
    bool allBool = true, allString = true, allWhole = true, allByte = true, allFloat = true;
    for (const Json &element : list) {
        // A null fits none of the typed lists, so there is no need to look further.
        if (element.is_null())
            return List;
        allBool = allBool && element.is_boolean();
        allString = allString && element.is_string();
        allFloat = allFloat && element.is_number_float();
        const bool whole = element.is_number_integer();
        allWhole = allWhole && whole;
        if (allByte) {
            allByte = whole
                && (element.is_number_unsigned()
                        ? element.get<std::uint64_t>() <= 255
                        : element.get<std::int64_t>() >= 0 && element.get<std::int64_t>() <= 255);
        }
    }
    // Picks the most compact type that fits every element: [1, 2] is a byte list, [1, 300] an
    // integer list, [1.5, 2.5] a double list. A mix such as [1, 2.5] becomes a general list, where
    // each element carries its own type and 1 stays whole.
    if (allBool)
        return BoolList;
    if (allString)
        return StringList;
    if (allWhole)
        return allByte ? ByteList : IntList;
    if (allFloat)
        return DoubleList;
    return List;
}

std::expected<void, QString> appendTyped(Sink &out, const Json &value, int depth,
    const ListHints &hints, std::optional<std::string_view> member = std::nullopt);

std::expected<void, QString> appendList(Sink &out, const Json::array_t &list, int depth,
    const ListHints &hints, std::optional<std::string_view> member)
{
    if (list.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(QStringLiteral("List too long for the store."));
    const std::uint8_t type = listType(list, hints, member);
    out.byte(type);
    out.u32(std::uint32_t(list.size()));
    for (const Json &element : list) {
        switch (type) {
        case ByteList:
            out.byte(std::uint8_t(element.get<std::uint64_t>()));
            break;
        case IntList: {
            const auto number = wholeAsDouble(element);
            if (!number)
                return std::unexpected(number.error());
            out.f64(*number);
            break;
        }
        case DoubleList:
            out.f64(element.get<double>());
            break;
        case BoolList:
            out.byte(element.get<bool>() ? 1 : 0);
            break;
        case StringList:
            if (auto written = appendText(out, element.get_ref<const std::string &>()); !written)
                return written;
            break;
        default:
            // No member name is passed on, so an empty list directly inside another list is
            // written as a general one.
            if (auto written = appendTyped(out, element, depth + 1, hints); !written)
                return written;
        }
    }
    return {};
}

std::expected<void, QString> appendTyped(Sink &out, const Json &value, int depth,
    const ListHints &hints, std::optional<std::string_view> memberName)
{
    // Bounds the recursion and refuses what the readers would refuse for depth.
    if (depth > maxDepth)
        return std::unexpected(QStringLiteral("Value nested too deeply."));
    switch (value.type()) {
    case Json::value_t::null:
        out.byte(Null);
        return {};
    case Json::value_t::boolean:
        out.byte(Bool);
        out.byte(value.get<bool>() ? 1 : 0);
        return {};
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
        const auto number = wholeAsDouble(value);
        if (!number)
            return std::unexpected(number.error());
        out.byte(Int);
        out.f64(*number);
        return {};
    }
    case Json::value_t::number_float:
        out.byte(Double);
        out.f64(value.get<double>());
        return {};
    case Json::value_t::string:
        out.byte(String);
        return appendText(out, value.get_ref<const std::string &>());
    case Json::value_t::binary: {
        // Shares the type of a list of small numbers, so it is read back as an array of numbers,
        // not as binary.
        const auto &bytes = value.get_binary();
        if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(QStringLiteral("Byte list too long for the store."));
        out.byte(ByteList);
        out.u32(std::uint32_t(bytes.size()));
        out.bytes(bytes.data(), bytes.size());
        return {};
    }
    case Json::value_t::array:
        return appendList(out, value.get_ref<const Json::array_t &>(), depth, hints, memberName);
    case Json::value_t::object: {
        const auto &object = value.get_ref<const Json::object_t &>();
        if (object.size() > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(QStringLiteral("Map too large for the store."));
        out.byte(Map);
        out.u32(std::uint32_t(object.size()));
        // Keys are written as texts, whatever they were in a map once read. Each key also serves
        // as the member name that lets the hints type an empty list.
        for (const auto &[key, member] : object) {
            out.byte(String);
            if (auto written = appendText(out, key); !written)
                return written;
            if (auto written = appendTyped(out, member, depth + 1, hints, key); !written)
                return written;
        }
        return {};
    }
    case Json::value_t::discarded:
        break;
    }
    return std::unexpected(QStringLiteral("Value cannot be stored."));
}

} // namespace

// Appends one value without key or frame. On failure out is back at its former length, whatever
// part of the tree was already written.
std::expected<void, QString> appendValue(QByteArray &out, const Json &value, const ListHints &hints)
{
    Sink sink(out);
    const qsizetype start = sink.size();
    auto written = appendTyped(sink, value, 0, hints);
    if (!written)
        sink.truncate(start);
    return written;
}

// A null pointer gives a frame with the key alone, unlike a JSON null, which writes a type byte.
// With a number key the frame takes 4 + 5 + 4 = 13 bytes without a value and 14 with a JSON null.
std::expected<void, QString> appendFrame(
    QByteArray &out, const BoxKey &key, const Json *value, const ListHints &hints)
{
    if (!key.isValid())
        return std::unexpected(QStringLiteral("Key too long for the store."));
    Sink sink(out);
    const qsizetype start = sink.size();
    // Holds the place of the length, which is known only after the value is written.
    sink.u32(0);
    sink.bytes(key.encoded().constData(), std::size_t(key.encoded().size()));
    if (value) {
        if (auto written = appendTyped(sink, *value, 0, hints); !written) {
            sink.truncate(start);
            return written;
        }
    }
    // The length counts the whole frame: its own four bytes and the four of the checksum still to
    // come.
    const qsizetype length = sink.size() - start + 4;
    if (length > qsizetype(std::numeric_limits<std::uint32_t>::max())) {
        sink.truncate(start);
        return std::unexpected(QStringLiteral("Value too large for the store."));
    }
    // Has to be in place before the checksum is taken, which covers the length as well.
    qToLittleEndian(std::uint32_t(length), sink.at(start));
    sink.u32(crc32(QByteArrayView(sink.at(start), length - 4)));
    return {};
}

// The same frame, with the value written by a callback straight into out, which saves building a
// tree. The callback may only append: the bytes before it belong to this frame and those ahead of
// it. Returns the frame's checksum.
std::expected<std::uint32_t, QString> appendFrame(
    QByteArray &out, const BoxKey &key, const ValueEncoder &encode)
{
    if (!key.isValid())
        return std::unexpected(QStringLiteral("Key too long for the store."));
    const qsizetype start = out.size();
    out.append(4, '\0');
    out.append(key.encoded());
    // An empty callback leaves the key alone, as the null pointer does in the other overload.
    if (encode) {
        if (auto written = encode(out); !written) {
            out.truncate(start);
            return std::unexpected(written.error());
        }
    }
    // Measured from the real size of out, so a Writer used by the callback must be gone by now;
    // until its destructor runs, the array still has spare bytes at its end.
    const qsizetype length = out.size() - start + 4;
    if (length > qsizetype(std::numeric_limits<std::uint32_t>::max())) {
        out.truncate(start);
        return std::unexpected(QStringLiteral("Value too large for the store."));
    }
    // The address is fetched afresh, since the callback may have moved the array.
    qToLittleEndian(std::uint32_t(length), out.data() + start);
    const std::uint32_t checksum = crc32(QByteArrayView(out.constData() + start, length - 4));
    appendU32(out, checksum);
    return checksum;
}

Writer::Writer(QByteArray &out)
    : m_out(out)
    , m_used(out.size())
{
}

Writer::~Writer()
{
    m_out.resize(m_used);
}

// Grows the size, not just the capacity, so that the methods may write through the raw pointer.
// Any pointer taken before this call may be stale, which is why each method fetches its own
// afterwards.
void Writer::reserve(qsizetype more)
{
    if (m_used + more > m_out.size())
        m_out.resize(std::max({ m_used + more, m_out.size() * 2, qsizetype(4096) }));
}

// Writes only the head: the type byte and the count. The caller must follow with exactly that many
// pairs of key and value, as nothing here counts them and a reader would take the next bytes for
// missing entries.
void Writer::map(std::uint32_t entries)
{
    reserve(5);
    char *at = m_out.data() + m_used;
    at[0] = char(Map);
    qToLittleEndian(entries, at + 1);
    m_used += 5;
}

// As with map, the caller owes exactly this many values, each starting with its own type byte.
void Writer::list(std::uint32_t elements)
{
    reserve(5);
    char *at = m_out.data() + m_used;
    at[0] = char(List);
    qToLittleEndian(elements, at + 1);
    m_used += 5;
}

void Writer::boolean(bool value)
{
    reserve(2);
    char *at = m_out.data() + m_used;
    at[0] = char(Bool);
    at[1] = value ? 1 : 0;
    m_used += 2;
}

// Reserves the type byte alone; utf8 makes room for the rest itself.
void Writer::text(QStringView value)
{
    reserve(1);
    m_out.data()[m_used++] = char(String);
    utf8(value);
}

// Copies the bytes unconverted, so the key must be plain ASCII: a Latin-1 letter such as E9 would
// not be valid UTF-8 on its own.
void Writer::latin1Key(QLatin1StringView key)
{
    reserve(5 + key.size());
    char *at = m_out.data() + m_used;
    at[0] = char(String);
    qToLittleEndian(std::uint32_t(key.size()), at + 1);
    std::memcpy(at + 5, key.data(), std::size_t(key.size()));
    m_used += 5 + key.size();
}

// The elements share the one type byte in the head, so each is only a size and its bytes.
void Writer::textList(const QList<QString> &values)
{
    reserve(5);
    char *at = m_out.data() + m_used;
    at[0] = char(StringList);
    qToLittleEndian(std::uint32_t(values.size()), at + 1);
    m_used += 5;
    for (const QString &value : values)
        utf8(value);
}

// The byte count, then the UTF-8 bytes, converted in place: a UTF-16 unit takes at most
// three bytes.
void Writer::utf8(QStringView value)
{
    // Enough for the worst case, so the encoder can write without checks: a surrogate pair needs
    // four bytes, and its two units have six reserved.
    reserve(4 + value.size() * 3);
    char *const count = m_out.data() + m_used;
    char *const start = count + 4;
    char *end = start;
    if (!value.isEmpty() && value.back().isHighSurrogate()) {
        // A surrogate cut off at the end: the encoder would hold it back for a next text;
        // take Qt's own conversion, which replaces it.
        const QByteArray bytes = value.toUtf8();
        std::memcpy(end, bytes.constData(), std::size_t(bytes.size()));
        end += bytes.size();
    } else if (!value.isEmpty()) {
        // A new encoder for each text, so no state is carried from one to the next.
        QStringEncoder encoder(QStringEncoder::Utf8);
        end = encoder.appendToBuffer(end, value);
        if (encoder.hasError()) {
            // A stray surrogate: the encoder writes U+FFFD for it where Qt's own conversion,
            // which the tree gets its texts from, writes "?". Same bytes either way.
            const QByteArray bytes = value.toUtf8();
            // Starts over from the first byte, replacing all that the encoder wrote.
            std::memcpy(start, bytes.constData(), std::size_t(bytes.size()));
            end = start + bytes.size();
        }
    }
    // The size is filled in last, when it is known: "é" is one unit, reserves 4 + 3 bytes and ends
    // with a count of 2. The unused part of the reserve is given back by the next line.
    qToLittleEndian(std::uint32_t(end - start), count);
    m_used = end - m_out.data();
}

// An empty result means the bytes are exactly one sound value; otherwise it holds the reason.
// Empty input is refused, since even a null takes its type byte.
QString validateValue(QByteArrayView bytes)
{
    try {
        Reader in = readerOf(bytes, true);
        skipData(in, in.u8(), 0);
        checkAllRead(in);
    } catch (const DataError &error) {
        return error.text();
    }
    return {};
}

// Throws DataError on bad input. Without the text check invalid UTF-8 ends up in the tree, so
// leave it out only for bytes that have passed validateValue; lengths, types and depth are checked
// either way.
Json decodeValue(QByteArrayView bytes, TextCheck textCheck)
{
    Reader in = readerOf(bytes, textCheck == TextCheck::Check);
    Json value = readTyped(in, 0);
    checkAllRead(in);
    return value;
}

} // namespace frame
} // namespace vellora
