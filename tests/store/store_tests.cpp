/*
 * Checks the box file format and the store built on it, from the bytes of one value up to damaged
 * files, failed writes and compaction. init() gives each run an empty folder; the open tests plant
 * a file there before a store opens it, while the others write through a box and then read its
 * file back. Expected contents come from frameBytes() and rawFrame() and are mostly compared byte
 * for byte. An open box holds a lock, so a test that opens the same box from another store first
 * closes the box or lets it go out of scope, unless the refusal is what it tests.
 */
#include "box_fuzz_input.h"
#include "core/errors.h"
#include "store/box_scan.h"
#include "store/crc32.h"
#include "store/frame_codec.h"
#include "store/key_value_store.h"
#include "support/box_frames.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace vellora;
using vellora::test::frameBytes;
using vellora::test::rawFrame;

// addColumn() and QFETCH carry values in a QVariant, which needs the type declared; the macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(vellora::Json)
Q_DECLARE_METATYPE(vellora::BoxKey)

namespace {

// A file that cannot be opened reads as empty, so a test that expects content fails at its
// comparison.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content. A failed check in here returns only from this helper: the test is
// marked as failed, but its next lines still run.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A decoder written the long way, by code points, to hold the fast check against.
bool decodesAsUtf8(const QByteArray &bytes)
{
    // Indexed by sequence length: the smallest code point that needs that many bytes. A lower one
    // is an overlong encoding, such as C0 80, which has length 2 but stands for 0, below 0x80.
    static constexpr char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    for (qsizetype i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        int length = 1;
        char32_t point = c;
        if (c >= 0x80) {
            // The high bits of the first byte give the length and its low bits begin the code
            // point. For C3 A9 that is length 2 and 3, then (3 << 6) | 0x29 = 0xE9, the letter é.
            // A continuation byte or anything from F8 up cannot come first and ends in the last
            // branch.
            if ((c & 0xE0) == 0xC0)
                length = 2, point = c & 0x1F;
            else if ((c & 0xF0) == 0xE0)
                length = 3, point = c & 0x0F;
            else if ((c & 0xF8) == 0xF0)
                length = 4, point = c & 0x07;
            else
                return false;
        }
        // Has to come before the loop below, which would otherwise read past the end: in "caf\xc3"
        // the last byte asks for two bytes and only one is left.
        if (i + length > bytes.size())
            return false;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // Refuses overlong forms, values past the last code point and surrogates. F4 90 80 80
        // comes to 0x110000, one too many, and ED A0 80 comes to 0xD800, the first surrogate.
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Encodes a text key as it stands in a frame: kind 1, one length byte, then the UTF-8, so "b"
// becomes 01 01 62. The single length byte limits callers to 255 bytes, and nothing here checks
// that.
QByteArray textKey(const QByteArray &utf8)
{
    return QByteArray(1, char(1)) + char(utf8.size()) + utf8;
}

// Gives the value's bytes alone, without key, frame length or checksum, ready to be put behind
// textKey() in a raw frame.
QByteArray encoded(const Json &value)
{
    QByteArray out;
    const auto written = frame::appendValue(out, value);
    Q_ASSERT(written);
    return out;
}

// Lists bare file names, not paths; callers join them to the folder themselves.
QStringList corruptCopies(const QString &directory)
{
    return QDir(directory).entryList({ QStringLiteral("*.corrupt-*") }, QDir::Files);
}

// A little project-like value, so that frames have a realistic shape.
Json listValue(int generation)
{
    // The generation makes each value different, so a test can tell which write survived: 62 and
    // 63 differ in the number and in the flag.
    return Json { { "projects",
                      Json::array({ Json { { "projectName", "Atlas" }, { "teamSize", "5" } } }) },
        { "isNewDataFound", generation % 2 == 0 }, { "generation", generation } };
}

} // namespace

// A test with a _data partner runs once for each row, and init() and cleanup() surround each of
// those runs, so rows do not see one another's files.
class StoreTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateProcess(); }
    void init();
    void cleanup();

    void crc32_standardCheckValue();
    void frame_matchesTheDocumentedBytes_data();
    void frame_matchesTheDocumentedBytes();
    void codec_roundTrip_data();
    void codec_roundTrip();
    void codec_emptyListTypeFollowsHints();
    void codec_rejectsMalformedValues_data();
    void codec_rejectsMalformedValues();
    void codec_refusesWhatCannotBeReadBack();
    void utf8_checkAgreesWithDecodingByCodePoints();

    void store_homeDirectoryAndNames();
    void files_areReadableByTheOwnerOnly();
    void open_emptyFileWithoutRecovery();
    void open_cutAtEveryOffset();
    void open_damageInTheMiddleKeepsACopy();
    void open_undecodableFrameIsSetAside_data();
    void open_undecodableFrameIsSetAside();
    void open_replacedValuesAreNeverDecoded();
    void open_largeFile_data();
    void open_largeFile();
    void open_leftoverCompactionFile_data();
    void open_leftoverCompactionFile();
    void open_secondHolderIsRefusedBeforeTouchingFiles();

    void put_severalKeysInOneWriteSurviveReopening();
    void put_failedWriteLeavesMemoryAndFileAsBefore();
    void clear_emptiesFileAndMemory();
    void close_laterOperationsFail();

    void compaction_at62ndWriteNot61st();
    void compaction_byReplacedAndLiveKeys_data();
    void compaction_byReplacedAndLiveKeys();
    void compaction_unreopenableFile_keepsEntriesAndLock();
    void compaction_keepsNumberKeysAndOrder();
    void compaction_shortFileIsUnexpectedEof();
    void compaction_whenReplacedBytesOutgrowLiveOnes();

    void fuzzCorpus_replays();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString home() const { return m_dir->path(); }
    // Valid only between init() and cleanup(), as the folder changes with each run.
    QString boxPath(const QString &name = QStringLiteral("projects")) const
    {
        return m_dir->filePath(name + KeyValueStore::dataExtension);
    }
};

void StoreTests::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void StoreTests::cleanup()
{
    m_dir.reset();
}

void StoreTests::crc32_standardCheckValue()
{
    // The usual check input for CRC-32; another polynomial, bit order, start value or final
    // inversion gives a different result.
    QCOMPARE(crc32(QByteArrayView("123456789")), 0xCBF43926u);
}

void StoreTests::frame_matchesTheDocumentedBytes_data()
{
    QTest::addColumn<BoxKey>("key");
    QTest::addColumn<Json>("value");
    QTest::addColumn<QByteArray>("hex");

    const BoxKey projects(QStringLiteral("projects"));
    // Fixes the key to "projects", so that these rows differ only from the value onwards, at byte
    // 14.
    const auto row = [&](const char *name, const Json &value, const char *hex) {
        QTest::newRow(name) << projects << value << QByteArray(hex);
    };
    // 0x17 is 23 bytes: 4 of length, 10 of key, 5 for the map type and its count of 0, and 4 of
    // checksum.
    row("empty map", Json::object(),
        "17 00 00 00 01 08 70 72 6f 6a 65 63 74 73 0b 00 00 00 00 ad f0 6b d4");
    row("true: 20 bytes", true, "14 00 00 00 01 08 70 72 6f 6a 65 63 74 73 03 01 f2 4a b1 99");
    // A number key is kind 00 and four little-endian bytes, with no length byte: 4 + 5 + 6 + 4 =
    // 19, or 0x13.
    QTest::newRow("number key") << BoxKey::number(7) << Json("v")
                                << QByteArray("13 00 00 00 00 07 00 00 00 04 01 00 00 00 76 07 52 "
                                              "87 7f");
    // A whole number is stored as an eight-byte floating-point value too; only the type byte, 01
    // against 02, tells it from a fraction.
    row("whole number (1)", 1,
        "1b 00 00 00 01 08 70 72 6f 6a 65 63 74 73 01 00 00 00 00 00 00 f0 3f 1e 6d 27 1b");
    row("fraction (2)", 2.5,
        "1b 00 00 00 01 08 70 72 6f 6a 65 63 74 73 02 00 00 00 00 00 00 04 40 cf 19 c0 92");
    // Whole numbers that all lie in 0 to 255 take one byte each: 5 bytes of type and count plus 3
    // of items.
    row("byte list (5)", Json::array({ 1, 2, 255 }),
        "1a 00 00 00 01 08 70 72 6f 6a 65 63 74 73 05 03 00 00 00 01 02 ff cf 70 63 28");
    // One item outside 0 to 255 is enough to widen the list to eight bytes per item: 4 + 10 + 5 +
    // 24 + 4 = 47, or 0x2f.
    row("whole number list (6)", Json::array({ 1, -2, 300 }),
        "2f 00 00 00 01 08 70 72 6f 6a 65 63 74 73 06 03 00 00 00 00 00 00 00 00 00 f0 3f 00 "
        "00 00 00 00 00 00 c0 00 00 00 00 00 c0 72 40 34 32 1f 48");
    row("fraction list (7)", Json::array({ 1.5 }),
        "1f 00 00 00 01 08 70 72 6f 6a 65 63 74 73 07 01 00 00 00 00 00 00 00 00 00 f8 3f 7b "
        "54 cc 87");
    row("boolean list (8)", Json::array({ true, false }),
        "19 00 00 00 01 08 70 72 6f 6a 65 63 74 73 08 02 00 00 00 01 00 4b 70 39 51");
}

void StoreTests::frame_matchesTheDocumentedBytes()
{
    QFETCH(BoxKey, key);
    QFETCH(Json, value);
    QFETCH(QByteArray, hex);
    QByteArray frame;
    QVERIFY(frame::appendFrame(frame, key, &value));
    QCOMPARE(frame.toHex(' '), hex);
}

void StoreTests::codec_roundTrip_data()
{
    QTest::addColumn<Json>("value");
    QTest::addColumn<int>("type");
    QTest::addColumn<Json>("readBack");

    const auto row
        = [](const char *name, const Json &value, int type, const Json &readBack = Json()) {
              // A null readBack means that the value comes back as it went in, so a row names it
              // only when the two differ.
              QTest::newRow(name) << value << type << (readBack.is_null() ? value : readBack);
          };
    row("null", nullptr, frame::Null);
    row("whole", -42, frame::Int);
    // Up to this size a floating-point value holds each whole number exactly.
    row("whole 2^53 stays whole", std::int64_t(1) << 53, frame::Int);
    // Too large for a signed 64-bit number, but a power of two, which a floating-point value holds
    // exactly.
    row("large unsigned", std::uint64_t(1) << 63, frame::Int);
    row("fraction", 2.5, frame::Double);
    row("fraction with no decimals stays a fraction", 3.0, frame::Double);
    row("boolean", false, frame::Bool);
    row("text", "Zürich – 東京 🚀", frame::String);
    // The format has no binary type of its own: the bytes come back as a list of numbers.
    row("binary as byte list", Json::binary({ 1, 2, 255 }), frame::ByteList,
        Json::array({ 1, 2, 255 }));
    // Includes both ends of the byte range; the next row leaves it on both sides, with -2 and 300.
    row("small whole numbers as byte list", Json::array({ 0, 7, 255 }), frame::ByteList);
    row("whole numbers", Json::array({ 1, -2, 300 }), frame::IntList);
    row("fractions", Json::array({ 1.5, -0.25 }), frame::DoubleList);
    row("booleans", Json::array({ true, false, true }), frame::BoolList);
    row("texts", Json::array({ "a", "", "ü" }), frame::StringList);
    row("empty list", Json::array(), frame::List);
    // A general list gives each item its own type byte. In a list of fractions the 1 would come
    // back as 1.0.
    row("mixed numbers keep their kinds", Json::array({ 1, 1.5 }), frame::List);
    row("list with null", Json::array({ "a", nullptr }), frame::List);
    row("nested", Json::array({ Json::array({ 1 }), Json { { "k", "v" } } }), frame::List);
    // The names z, a, k are not in alphabetical order, so a codec that sorted them would give a
    // different dump.
    row("map keeps member order",
        Json { { "z", 1 }, { "a", Json { { "m", nullptr } } }, { "k", Json::array({ "x" }) } },
        frame::Map);
}

void StoreTests::codec_roundTrip()
{
    QFETCH(Json, value);
    QFETCH(int, type);
    QFETCH(Json, readBack);

    const QByteArray bytes = encoded(value);
    // The first byte of an encoded value is its type.
    QCOMPARE(int(std::uint8_t(bytes.front())), type);
    QCOMPARE(frame::validateValue(bytes), QString());
    const Json decoded = frame::decodeValue(bytes);
    QCOMPARE(decoded, readBack);
    QCOMPARE(decoded.dump(), readBack.dump()); // also the kind of every number

    // And through a box file, across a reopening.
    {
        // The braces end the box and its store, and with them the lock that would keep the second
        // store out.
        KeyValueStore store(home());
        auto box = store.openBox(QStringLiteral("roundtrip"));
        QVERIFY(box);
        QVERIFY((*box)->put(QStringLiteral("v"), value));
        // The box keeps the encoded value, so it reads back as the file will.
        QCOMPARE((*box)->get(QStringLiteral("v"))->dump(), readBack.dump());
    }
    KeyValueStore store(home());
    auto box = store.openBox(QStringLiteral("roundtrip"));
    QVERIFY(box);
    QCOMPARE((*box)->get(QStringLiteral("v"))->dump(), readBack.dump());
}

void StoreTests::codec_emptyListTypeFollowsHints()
{
    // Nothing inside an empty list tells its item type, so the hint names a member whose empty
    // list is written as texts (09). "projects" is not named and stays general (0a). The third
    // member shows that the hint also applies deeper down, in a map inside a list.
    const Json value { { "projects", Json::array() }, { "galleryScreenshot", Json::array() },
        { "nested", Json::array({ Json { { "galleryScreenshot", Json::array() } } }) } };
    QByteArray out;
    QVERIFY(frame::appendValue(out, value, frame::ListHints { { "galleryScreenshot" } }));
    const auto count = [](std::uint32_t n) -> QByteArray {
        QByteArray bytes(4, '\0');
        qToLittleEndian(n, bytes.data());
        return bytes;
    };
    const auto text
        = [&](const QByteArray &t) -> QByteArray { return '\x04' + count(t.size()) + t; };
    // An empty list is still five bytes, the type and a count of 0.
    const QByteArray emptyTexts = QByteArray('\x09' + count(0));
    const QByteArray expected = '\x0b' + count(3) + text("projects") + '\x0a' + count(0)
        + text("galleryScreenshot") + emptyTexts + text("nested") + '\x0a' + count(1) + '\x0b'
        + count(1) + text("galleryScreenshot") + emptyTexts;
    QCOMPARE(out.toHex(' '), expected.toHex(' '));
    // The hint changes the bytes only: an empty list of either type decodes to the same empty
    // array.
    QCOMPARE(frame::decodeValue(out), value);
}

void StoreTests::codec_rejectsMalformedValues_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const auto text = [](const QByteArray &utf8) -> QByteArray {
        QByteArray out(1, char(frame::String));
        char count[4];
        qToLittleEndian(std::uint32_t(utf8.size()), count);
        return out + QByteArray(count, 4) + utf8;
    };
    // One past 0b, the type byte of a map.
    QTest::newRow("unknown type 12") << QByteArray::fromHex("0c");
    QTest::newRow("truncated fraction") << QByteArray::fromHex("02000000");
    // Claims 2,147,483,647 bytes and brings one, so the count has to be held against the bytes
    // left before it is used.
    QTest::newRow("text longer than its frame") << QByteArray::fromHex("04ffffff7f61");
    QTest::newRow("overlong encoding") << text("\xc0\x80");
    QTest::newRow("surrogate") << text("\xed\xa0\x80");
    QTest::newRow("stray continuation") << text("abcdefgh\x80");
    QTest::newRow("cut multi-byte") << text("caf\xc3");
    QTest::newRow("beyond U+10FFFF") << text("\xf4\x90\x80\x80");
    // Announces 4,294,967,295 items but carries a single null.
    QTest::newRow("list count beyond the data") << QByteArray::fromHex("0affffffff00");
    // The eight bytes are positive infinity, which no whole number can be.
    QTest::newRow("whole number not finite") << QByteArray::fromHex("01000000000000f07f");
    // The first 00 is a complete null; a value must use up all of its bytes, so the second one is
    // an error.
    QTest::newRow("bytes after the value") << QByteArray::fromHex("0000");
    // Each repetition opens a list of one item, which puts the final null inside maxDepth + 2
    // lists.
    QTest::newRow("nested too deeply")
        << QByteArray::fromHex("0a01000000").repeated(frame::maxDepth + 2) + QByteArray(1, char(0));
}

void StoreTests::codec_rejectsMalformedValues()
{
    QFETCH(QByteArray, bytes);
    // The two ways in must agree: validateValue() returns a reason, decodeValue() throws.
    QVERIFY(!frame::validateValue(bytes).isEmpty());
    QVERIFY_THROWS_EXCEPTION(DataError, frame::decodeValue(bytes));
}

void StoreTests::codec_refusesWhatCannotBeReadBack()
{
    KeyValueStore store(home());
    auto box = *store.openBox(QStringLiteral("b"));
    const std::string badUtf8 = "caf\xc3";
    // Each round wraps the value in one more list, ending two levels beyond maxDepth.
    Json deep = 1;
    for (int i = 0; i < frame::maxDepth + 2; ++i)
        deep = Json::array({ deep, nullptr });

    // The largest unsigned number is 2^64 - 1, which a floating-point value rounds to 2^64; it
    // would read back changed, so it is refused, while 2^63 in the round trip is not.
    for (const Json &value :
        { Json(badUtf8), Json(std::numeric_limits<std::uint64_t>::max()), deep }) {
        const auto stored = box->put(QStringLiteral("k"), value);
        QVERIFY(!stored);
        QCOMPARE(stored.error().kind, StoreErrorKind::InvalidValue);
    }
    // One more than the 255 bytes that the key's length byte can express.
    const auto longKey = box->put(QString(256, u'k'), 1);
    QVERIFY(!longKey);
    QCOMPARE(longKey.error().kind, StoreErrorKind::InvalidKey);
    QVERIFY(box->isEmpty());
    // The refusals come before anything is appended, so the file is still empty.
    QCOMPARE(QFileInfo(boxPath(QStringLiteral("b"))).size(), 0);
}

// Every pair of bytes and a sample of longer sequences, placed on either side of the seams
// of the 32-byte blocks the check may take at once and at the very end of a text, then
// random texts: the check says what decoding by code points says.
void StoreTests::utf8_checkAgreesWithDecodingByCodePoints()
{
    int checked = 0;
    QByteArray firstDisagreement;
    // Only counts and remembers the first disagreement. A QVERIFY in here would leave just the
    // lambda, not the test.
    const auto check = [&](const QByteArray &text) {
        ++checked;
        if (frame::isValidUtf8(text.constData(), std::size_t(text.size())) != decodesAsUtf8(text)
            && firstDisagreement.isEmpty())
            firstDisagreement = text.toHex(' ');
    };
    // Built from a list with its size, so a zero byte is kept; a plain C string would end there.
    const auto bytesOf = [](std::initializer_list<char> bytes) {
        return QByteArray(bytes.begin(), qsizetype(bytes.size()));
    };
    // With 31 letters in front, the first byte of the sequence is the last of a 32-byte block and
    // the rest falls into the next. The version with two leading bytes shifts everything by 2, so
    // 29 does the same there and 60 reaches across the seam at 64. An `after` of 0 leaves the
    // sequence at the very end.
    const auto placed = [&](const QByteArray &sequence) {
        for (const qsizetype before : { 0, 28, 29, 30, 31, 60 }) {
            for (const qsizetype after : { 0, 1, 2, 40 }) {
                // A letter of another script first, then ASCII: the sequence sits at a known
                // distance from the first byte that is not ASCII.
                check(QByteArray("\xc3\xa9") + QByteArray(before, 'a') + sequence
                    + QByteArray(after, 'b'));
                check(QByteArray(before, 'a') + sequence + QByteArray(after, 'b'));
            }
        }
    };
    // 65,536 pairs in 48 placements each, 6 * 4 * 2, make 3,145,728 checks.
    for (int first = 0; first < 256; ++first)
        for (int second = 0; second < 256; ++second)
            placed(bytesOf({ char(first), char(second) }));
    // Bytes on both sides of the limits that matter: 7f and 80 where ASCII ends, 8f and 90 for the
    // second byte after F0 and F4, 9f and a0 for the one after E0 and ED, bf and c0 where
    // continuation bytes end.
    const QByteArray telling = QByteArray::fromHex("00417f808f909fa0bfc0ff");
    for (int first = 0xC0; first < 256; ++first) {
        for (const char second : telling) {
            for (const char third : telling) {
                placed(bytesOf({ char(first), second, third }));
                // Four-byte sequences start at F0, so lower first bytes stop at three; a full
                // fourth level for all of them would add many texts and little else.
                if (first >= 0xF0)
                    for (const char fourth : telling)
                        placed(bytesOf({ char(first), second, third, fourth }));
            }
        }
    }
    // The order matters: the first seven pieces are valid text, and the loop below relies on that
    // when it draws with a bound of 7. New valid pieces belong before "\x80", together with a
    // change of that bound.
    const QList<QByteArray> pieces { "a", "plain words ", "\xc3\xa9", "\xe2\x80\x99",
        "\xf0\x9f\x98\x80", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "\x80", "\xc3", "\xe2\x80",
        "\xed\xa0\x80", "\xc0\xaf", "\xf8\x88\x80\x80\x80", "\xff" };
    // A fixed start gives the same texts in each run, so a disagreement can be repeated.
    std::uint32_t state = 7;
    const auto next = [&state](std::uint32_t bound) {
        // The unsigned product wraps at 2^32, as this kind of generator expects. Its lowest bits
        // repeat after short periods, so eight of them are dropped before the remainder is taken.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    for (int i = 0; i < 20000; ++i) {
        QByteArray text;
        const bool valid = i % 2 == 0; // half of them from valid pieces only
        // Draws the number of pieces once, from 0 to 59. Broken pieces can still join into valid
        // text, as C3 followed by 80 does, so the expected answer comes from the decoder and not
        // from `valid`.
        for (std::uint32_t k = 0, n = next(60); k < n; ++k)
            text += pieces[qsizetype(next(valid ? 7 : std::uint32_t(pieces.size())))];
        check(text);
    }
    QVERIFY2(firstDisagreement.isEmpty(), firstDisagreement.constData());
    // Guards against loops that run empty and agree on nothing.
    QVERIFY(checked > 1000000);
}

void StoreTests::store_homeDirectoryAndNames()
{
    KeyValueStore none;
    QCOMPARE(
        none.openBox(QStringLiteral("projects")).error().kind, StoreErrorKind::NoHomeDirectory);

    const QString nested = m_dir->filePath(QStringLiteral("a/b/c"));
    // The folders a, b and c do not exist yet, and the path is given with native separators and
    // one at the end; the store reports it in Qt's form without the last one.
    KeyValueStore store(QDir::toNativeSeparators(nested) + QDir::separator());
    QCOMPARE(store.homeDirectory(), nested);
    auto box = store.openBox(QStringLiteral("Projects"));
    QVERIFY(box);
    QCOMPARE((*box)->name(), QStringLiteral("projects"));
    QCOMPARE((*box)->path(), QDir::toNativeSeparators(nested + QStringLiteral("/projects.box")));
    QVERIFY(QFileInfo::exists(nested + QStringLiteral("/projects.box")));
    QVERIFY(QFileInfo::exists(nested + QStringLiteral("/projects.lock")));
    // Names are lowered, so this is the same box and the same object. As a second box it would run
    // into the lock of the first.
    QCOMPARE(store.openBox(QStringLiteral("PROJECTS"))->get(), box->get());

    // Refused are an empty name and names with path parts in them; the backslash is refused on
    // each platform, even where a file name may contain it.
    for (const QString &bad :
        { QString(), QStringLiteral(".."), QStringLiteral("../x"), QStringLiteral("a\\b") })
        QCOMPARE(store.openBox(bad).error().kind, StoreErrorKind::InvalidName);
}

// The box holds an account's projects; on a shared machine nobody else may read it: new
// files, a box left readable by an earlier build, and the file a compaction writes.
void StoreTests::files_areReadableByTheOwnerOnly()
{
    if (!test::permissionBitsDecidePrivacy())
        QSKIP("Windows keeps the files private through the profile folder's access list");
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther;
    // Stands for the older box: its group and others may read it until the store opens it.
    writeFile(m_dir->filePath(QStringLiteral("old.box")), {});
    QFile(m_dir->filePath(QStringLiteral("old.box")))
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::ReadOther);
    KeyValueStore store(home());
    auto box = *store.openBox(QStringLiteral("projects"));
    auto old = *store.openBox(QStringLiteral("old"));
    // 62 writes to one key leave 61 replaced entries, the first count that sets off a compaction.
    for (int i = 0; i < 62; ++i)
        QVERIFY(box->put(QStringLiteral("churn"), i));
    QCOMPARE(box->replacedEntries(), 0); // compacted: the box file is a new file

    for (const QString &name : { QStringLiteral("projects.box"), QStringLiteral("projects.lock"),
             QStringLiteral("old.box") }) {
        const QFileDevice::Permissions permissions = QFile(m_dir->filePath(name)).permissions();
        QVERIFY2((permissions & others) == 0, qPrintable(name));
        // A missing file has no permission bits at all and would pass the check above; the owner's
        // read bit rules that out.
        QVERIFY(permissions.testFlag(QFileDevice::ReadOwner));
    }
}

void StoreTests::open_emptyFileWithoutRecovery()
{
    // Zero bytes are a whole box without frames, which is also what clear() leaves.
    writeFile(boxPath(), {});
    test::LogCapture log;
    KeyValueStore store(home());
    auto box = store.openBox(QStringLiteral("projects"));
    QVERIFY(box);
    QVERIFY((*box)->isEmpty());
    QVERIFY(!log.contains(QStringLiteral("Recovering corrupted box.")));
}

void StoreTests::open_cutAtEveryOffset()
{
    // The first and third frames share the key "a", so its value tells whether the third was read.
    const QByteArray frames[] = { frameBytes(QStringLiteral("a"), "first"),
        frameBytes(QStringLiteral("b"), Json::array({ 1, 2 })),
        frameBytes(QStringLiteral("a"), Json { { "third", true } }) };
    const QByteArray whole = frames[0] + frames[1] + frames[2];
    // ends[n] is the file's size after n whole frames, starting with 0 for none.
    const qsizetype ends[]
        = { 0, frames[0].size(), frames[0].size() + frames[1].size(), whole.size() };

    // Runs up to and including the full size, so the uncut file is tried too.
    for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("projects.box")), whole.left(cut));
        test::LogCapture log;
        KeyValueStore store(dir.path());
        auto opened = store.openBox(QStringLiteral("projects"));
        QVERIFY2(opened, qPrintable(QString::number(cut)));
        const Box &box = **opened;

        int whole_frames = 0;
        // Counts the frames that end at or before the cut; the test against 3 comes first to keep
        // the index inside ends[]. A cut one byte past the first frame gives 1, and because it is
        // not ends[1] itself the file is torn.
        while (whole_frames < 3 && ends[whole_frames + 1] <= cut)
            ++whole_frames;
        const bool torn = cut != ends[whole_frames];
        QCOMPARE(log.contains(QStringLiteral("Recovering corrupted box.")), torn);
        // The file itself is cut back, so that the next append starts where a frame ends.
        QCOMPARE(
            QFileInfo(dir.filePath(QStringLiteral("projects.box"))).size(), ends[whole_frames]);
        QVERIFY(corruptCopies(dir.path()).isEmpty()); // a torn last write is not worth a copy

        const Json a = whole_frames == 3 ? Json { { "third", true } }
            : whole_frames >= 1          ? Json("first")
                                         : Json();
        QCOMPARE(box.get(QStringLiteral("a")).value_or(Json()), a);
        QCOMPARE(box.containsKey(QStringLiteral("b")), whole_frames >= 2);
        QCOMPARE(box.replacedEntries(), whole_frames == 3 ? 1 : 0);
    }
}

void StoreTests::open_damageInTheMiddleKeepsACopy()
{
    const QByteArray first = frameBytes(QStringLiteral("a"), "first");
    QByteArray second = frameBytes(QStringLiteral("b"), "second");
    const QByteArray third = frameBytes(QStringLiteral("c"), "third");
    // The checksum is the last four bytes, which makes this the n of "second".
    second[second.size() - 6] = 'X'; // inside the value: the checksum no longer matches
    const QByteArray damaged = first + second + third;
    writeFile(boxPath(), damaged);

    test::LogCapture log;
    KeyValueStore store(home());
    auto box = store.openBox(QStringLiteral("projects"));
    QVERIFY(box);
    // "c" is lost although its own frame is sound: reading stops at the first frame whose checksum
    // fails.
    QCOMPARE((*box)->keys(), QList<BoxKey> { QStringLiteral("a") });
    QVERIFY(log.contains(QStringLiteral("Recovering corrupted box.")));
    QVERIFY(log.contains(QStringLiteral("kept a copy")));
    // The cut removes a sound frame along with the damaged one. That is why a copy is kept here
    // and not for a torn last write.
    QCOMPARE(readFile(boxPath()), first);
    const QStringList copies = corruptCopies(home());
    QCOMPARE(copies.size(), 1);
    QVERIFY(copies.front().startsWith(QStringLiteral("projects.box.corrupt-")));
    QCOMPARE(readFile(m_dir->filePath(copies.front())), damaged);
}

void StoreTests::open_undecodableFrameIsSetAside_data()
{
    QTest::addColumn<QByteArray>("bad");
    // rawFrame() adds a matching length and checksum, so these frames count as whole and fail only
    // when their content is read. Kind 02 is neither a number key (00) nor a text key (01).
    QTest::newRow("unknown key kind") << rawFrame(QByteArray::fromHex("02616263") + encoded(1));
    QTest::newRow("key not UTF-8") << rawFrame(textKey("\xff\xfe") + encoded(1));
    QTest::newRow("frame without a key") << rawFrame({});
    QTest::newRow("unknown value type") << rawFrame(textKey("b") + QByteArray::fromHex("0c00"));
    // The count of 2 covers 00 c3 only, so the text stops in the middle of a character; the 80
    // that would complete it lies beyond the count.
    QTest::newRow("text not UTF-8")
        << rawFrame(textKey("b") + QByteArray::fromHex("040200000000c380"));
}

void StoreTests::open_undecodableFrameIsSetAside()
{
    QFETCH(QByteArray, bad);
    // The first frame is sound, yet it is set aside with the other. Matching checksums mean that
    // the file is not torn, so it is not cut back to the part that can be read.
    const QByteArray original = frameBytes(QStringLiteral("a"), "kept aside") + bad;
    writeFile(boxPath(), original);

    test::LogCapture log;
    {
        KeyValueStore store(home());
        auto box = store.openBox(QStringLiteral("projects"));
        QVERIFY(box);
        QVERIFY((*box)->isEmpty());
        QVERIFY(log.contains(QStringLiteral("started an empty box")));
        QVERIFY((*box)->put(QStringLiteral("a"), "fresh"));
    }
    const QStringList copies = corruptCopies(home());
    QCOMPARE(copies.size(), 1);
    // The put above went into a new file; the copy still has the original bytes.
    QCOMPARE(readFile(m_dir->filePath(copies.front())), original);

    // The client starts again normally afterwards.
    KeyValueStore store(home());
    auto box = store.openBox(QStringLiteral("projects"));
    QVERIFY(box);
    QCOMPARE(*(*box)->get(QStringLiteral("a")), Json("fresh"));
}

// Large files are outlined first and their live values checked and copied while the
// checksums are; whatever the outline says, the box opens as the checksums have it.
void StoreTests::open_largeFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Json>("expected"); // the value of "a", null for an empty box
    QTest::addColumn<bool>("setAside");
    // Repeats 46 bytes until the text passes 17 MiB. Each round has an é, so the UTF-8 check meets
    // bytes beyond ASCII all the way through.
    const auto large = [](char letter) {
        std::string text;
        while (text.size() < (std::size_t(17) << 20))
            text += "caf\xc3\xa9 " + std::string(40, letter);
        return Json(text);
    };
    const Json first = large('x');
    const Json second = large('y');
    const QByteArray firstFrame = frameBytes(QStringLiteral("a"), first);
    QByteArray torn = frameBytes(QStringLiteral("a"), second);
    // One changed bit in the middle of the value is enough for the checksum to fail.
    torn[torn.size() / 2] = char(torn[torn.size() / 2] ^ 1);
    const QByteArray notUtf8 = rawFrame(textKey("a") + QByteArray::fromHex("040200000000c380"));
    QByteArray notUtf8Torn = notUtf8;
    // Changes the checksum and not the value, which leaves the same undecodable text in a frame
    // that no longer counts as whole.
    notUtf8Torn[notUtf8Torn.size() - 1] = char(notUtf8Torn[notUtf8Torn.size() - 1] ^ 1);

    QTest::newRow("sound") << firstFrame + frameBytes(QStringLiteral("b"), "small") << first
                           << false;
    QTest::newRow("replaced") << firstFrame + frameBytes(QStringLiteral("a"), second) << second
                              << false;
    QTest::newRow("last frame torn") << firstFrame + torn << first << false;
    // This row and the next have the same undecodable value. With a matching checksum it is live
    // and the whole box is set aside; with a failing one the frame is a torn last write, is
    // dropped, and the first value stands.
    QTest::newRow("live value not UTF-8") << firstFrame + notUtf8 << Json() << true;
    QTest::newRow("torn last frame not UTF-8") << firstFrame + notUtf8Torn << first << false;
}

void StoreTests::open_largeFile()
{
    QFETCH(QByteArray, file);
    QFETCH(Json, expected);
    QFETCH(bool, setAside);
    writeFile(boxPath(), file);
    KeyValueStore store(home());
    auto box = store.openBox(QStringLiteral("projects"));
    QVERIFY(box);
    if (expected.is_null()) {
        QVERIFY((*box)->isEmpty());
    } else {
        const std::optional<Json> value = (*box)->get(QStringLiteral("a"));
        QVERIFY(value);
        QVERIFY(*value == expected);
    }
    QCOMPARE(corruptCopies(home()).size(), setAside ? 1 : 0);
}

void StoreTests::open_replacedValuesAreNeverDecoded()
{
    // Only the live value is decoded: a broken value that a later frame replaced (or that
    // a deletion frame removed) does not matter.
    writeFile(boxPath(),
        rawFrame(textKey("a") + QByteArray::fromHex("0c"))
            + rawFrame(textKey("b") + QByteArray::fromHex("0c")) + rawFrame(textKey("b"))
            + frameBytes(QStringLiteral("a"), 7));
    KeyValueStore store(home());
    auto box = store.openBox(QStringLiteral("projects"));
    QVERIFY(box);
    // The third planted frame is a key without a value, which deletes "b"; only the 7 is left to
    // decode.
    QCOMPARE((*box)->keys(), QList<BoxKey> { QStringLiteral("a") });
    QCOMPARE(*(*box)->get(QStringLiteral("a")), Json(7));
    // One of the four frames is live and the count is 2, not 3: the old "a" adds one, and the "b"
    // value and its deletion add one together.
    QCOMPARE((*box)->replacedEntries(), 2);
    QVERIFY(corruptCopies(home()).isEmpty());
}

void StoreTests::open_leftoverCompactionFile_data()
{
    QTest::addColumn<bool>("boxExists");
    QTest::addColumn<bool>("compactionExists");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("restored");
    // While the box file exists, a compaction has not replaced it yet, and the file beside it may
    // be incomplete.
    QTest::newRow("both: the box file wins") << true << true << QStringLiteral("box") << false;
    // With no box file left, the compaction file is the only copy of the data, so it takes the
    // box's name.
    QTest::newRow("only the compaction file")
        << false << true << QStringLiteral("compacted") << true;
    QTest::newRow("neither") << false << false << QString() << false;
}

void StoreTests::open_leftoverCompactionFile()
{
    QFETCH(bool, boxExists);
    QFETCH(bool, compactionExists);
    QFETCH(QString, expected);
    QFETCH(bool, restored);
    const QString compactPath = m_dir->filePath(QStringLiteral("projects.boxc"));
    if (boxExists)
        writeFile(boxPath(), frameBytes(QStringLiteral("k"), "box"));
    if (compactionExists)
        writeFile(compactPath, frameBytes(QStringLiteral("k"), "compacted"));

    test::LogCapture log;
    KeyValueStore store(home());
    auto box = store.openBox(QStringLiteral("projects"));
    QVERIFY(box);
    QCOMPARE(log.contains(QStringLiteral("Restoring compacted file.")), restored);
    QVERIFY(QFileInfo::exists(boxPath()));
    // In each row the compaction file is gone after opening, either dropped or renamed.
    QVERIFY(!QFileInfo::exists(compactPath));
    if (expected.isEmpty())
        QVERIFY((*box)->isEmpty());
    else
        QCOMPARE(*(*box)->get(QStringLiteral("k")), Json(expected.toStdString()));
}

void StoreTests::open_secondHolderIsRefusedBeforeTouchingFiles()
{
    KeyValueStore first(home());
    auto held = first.openBox(QStringLiteral("projects"));
    QVERIFY(held);
    QVERIFY((*held)->put(QStringLiteral("k"), "v"));
    // Plants what an opening would normally tidy up: a torn end, which it cuts off, and a
    // compaction file, which it removes. Both must still be there after the refusal, which shows
    // that the lock is taken first.
    const QByteArray torn = readFile(boxPath()) + "torn";
    writeFile(boxPath(), torn);
    const QString compactPath = m_dir->filePath(QStringLiteral("projects.boxc"));
    writeFile(compactPath, "in progress");

    KeyValueStore second(home());
    const auto refused = second.openBox(QStringLiteral("projects"));
    QVERIFY(!refused);
    QCOMPARE(refused.error().kind, StoreErrorKind::AlreadyLocked);
    QCOMPARE(readFile(boxPath()), torn);
    QCOMPARE(readFile(compactPath), QByteArray("in progress"));

    (*held)->close();
    QVERIFY(second.openBox(QStringLiteral("projects")));
}

void StoreTests::put_severalKeysInOneWriteSurviveReopening()
{
    {
        KeyValueStore store(home());
        auto box = *store.openBox(QStringLiteral("projects"));
        int writes = 0;
        // Does the real write and counts the calls; the number returned is what the box takes as
        // written.
        box->setAppendFunction([&](QFileDevice &file, QByteArrayView bytes) {
            ++writes;
            return file.write(bytes.data(), bytes.size());
        });
        QVERIFY(box->putAll({ { QStringLiteral("x"), 1 }, { BoxKey::number(7), "seven" },
            { QStringLiteral("x"), 2 } }));
        // Three entries go out in one append. The second "x" replaces the first, leaving two live
        // entries and one replaced.
        QCOMPARE(writes, 1);
        QCOMPARE(box->length(), 2);
        QCOMPARE(box->replacedEntries(), 1);
        QCOMPARE(*box->get(QStringLiteral("x")), Json(2));
    }
    KeyValueStore store(home());
    auto box = *store.openBox(QStringLiteral("projects"));
    // "x" comes after 7 because its latest frame does. The outer parentheses keep the comma in the
    // list from splitting the macro's arguments.
    QCOMPARE(box->keys(), (QList<BoxKey> { BoxKey::number(7), QStringLiteral("x") }));
    QCOMPARE(*box->get(BoxKey::number(7)), Json("seven"));
    QCOMPARE(*box->get(QStringLiteral("x")), Json(2));
}

void StoreTests::put_failedWriteLeavesMemoryAndFileAsBefore()
{
    {
        KeyValueStore store(home());
        auto box = *store.openBox(QStringLiteral("projects"));
        QVERIFY(box->put(QStringLiteral("projects"), listValue(1)));
        const QByteArray before = readFile(boxPath());

        // The disk fills up half-way through the frame.
        box->setAppendFunction([](QFileDevice &file, QByteArrayView bytes) -> qint64 {
            // Leaves half a frame in the file and then reports failure, so the box has to cut the
            // file back itself.
            file.write(bytes.data(), bytes.size() / 2);
            return -1;
        });
        // Once for a key that has a value, which must keep it, and once for a new key, which must
        // not appear.
        for (const BoxKey &key :
            { BoxKey(QStringLiteral("projects")), BoxKey(QStringLiteral("other")) }) {
            const auto failed = box->put(key, listValue(2));
            QVERIFY(!failed);
            QCOMPARE(failed.error().kind, StoreErrorKind::Io);
        }
        QCOMPARE(*box->get(QStringLiteral("projects")), listValue(1));
        QVERIFY(!box->containsKey(QStringLiteral("other")));
        QCOMPARE(box->replacedEntries(), 0);
        QCOMPARE(readFile(boxPath()), before);

        // A short write with no error of its own says what happened, not "Unknown error".
        box->setAppendFunction([](QFileDevice &file, QByteArrayView bytes) -> qint64 {
            // Returns fewer bytes than asked for while the device reports no error, so the message
            // has to be made from the counts.
            return file.write(bytes.data(), bytes.size() / 2);
        });
        const auto shortWrite = box->put(QStringLiteral("projects"), listValue(2));
        QVERIFY(!shortWrite);
        QVERIFY2(shortWrite.error().message.contains(QStringLiteral("bytes were written")),
            qPrintable(shortWrite.error().message));
        QVERIFY(!shortWrite.error().message.contains(QStringLiteral("Unknown error")));
        QCOMPARE(readFile(boxPath()), before);

        // An empty function brings back the normal append.
        box->setAppendFunction({});
        QVERIFY(box->put(QStringLiteral("projects"), listValue(3)));
    }
    test::LogCapture log;
    KeyValueStore store(home());
    auto box = *store.openBox(QStringLiteral("projects"));
    QCOMPARE(*box->get(QStringLiteral("projects")), listValue(3));
    // None of the half-written frames was left behind for this opening to recover from.
    QVERIFY(!log.contains(QStringLiteral("Recovering corrupted box.")));
}

void StoreTests::clear_emptiesFileAndMemory()
{
    KeyValueStore store(home());
    auto box = *store.openBox(QStringLiteral("projects"));
    for (int i = 0; i < 5; ++i)
        QVERIFY(box->put(QStringLiteral("projects"), listValue(i)));
    QVERIFY(box->clear());
    QVERIFY(box->isEmpty());
    QCOMPARE(box->replacedEntries(), 0);
    QCOMPARE(QFileInfo(boxPath()).size(), 0);
    QVERIFY(box->put(QStringLiteral("after"), true));
    // The next write starts at the beginning of the emptied file, so the file is exactly one
    // frame.
    QCOMPARE(readFile(boxPath()), frameBytes(QStringLiteral("after"), true));
}

void StoreTests::close_laterOperationsFail()
{
    KeyValueStore store(home());
    auto box = *store.openBox(QStringLiteral("projects"));
    QVERIFY(box->put(QStringLiteral("k"), 1));
    box->close();
    QCOMPARE(box->put(QStringLiteral("k"), 2).error().kind, StoreErrorKind::Closed);
    QCOMPARE(box->clear().error().kind, StoreErrorKind::Closed);
    QVERIFY(!box->get(QStringLiteral("k")));
    auto again = store.openBox(QStringLiteral("projects"));
    // The store must not hand out the closed box again; it opens the file anew, and the value
    // comes from the disk.
    QVERIFY(again && *again != box);
    QCOMPARE(*(*again)->get(QStringLiteral("k")), Json(1));
}

void StoreTests::compaction_at62ndWriteNot61st()
{
    KeyValueStore store(home());
    auto box = *store.openBox(QStringLiteral("projects"));
    // 61 writes to one key make one live entry and 60 replaced ones, still within the limit.
    for (int i = 1; i <= 61; ++i)
        QVERIFY(box->put(QStringLiteral("projects"), listValue(i)));
    QCOMPARE(box->replacedEntries(), 60);
    QCOMPARE(scanBox(readFile(boxPath())).framesRead, 61);

    QVERIFY(box->put(QStringLiteral("projects"), listValue(62)));
    QCOMPARE(box->replacedEntries(), 0);
    // Write 62 brings the replaced count to 61, and the file shrinks to the single live frame with
    // the newest value.
    QCOMPARE(readFile(boxPath()), frameBytes(QStringLiteral("projects"), listValue(62)));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("projects.boxc"))));

    // Writes after the compaction land in the new file.
    QVERIFY(box->put(QStringLiteral("projects"), listValue(63)));
    box->close();
    KeyValueStore reopened(home());
    auto again = *reopened.openBox(QStringLiteral("projects"));
    QCOMPARE(*again->get(QStringLiteral("projects")), listValue(63));
    // After the compaction the file held 62, then 63 was appended: one replaced entry.
    QCOMPARE(again->replacedEntries(), 1);
}

void StoreTests::compaction_byReplacedAndLiveKeys_data()
{
    QTest::addColumn<int>("liveKeys");
    QTest::addColumn<int>("replaced");
    QTest::addColumn<bool>("compacts");
    // Two conditions must both hold: more than 60 replaced entries, and replaced divided by live
    // above 0.15. This row misses the first.
    QTest::newRow("60 replaced, 1 live") << 1 << 60 << false;
    QTest::newRow("61 replaced, 1 live") << 1 << 61 << true;
    // 61 / 407 is 0.1499 and 61 / 406 is 0.1502, so one live key decides between these two rows.
    QTest::newRow("61 replaced, 407 live: ratio just below 0.15") << 407 << 61 << false;
    QTest::newRow("61 replaced, 406 live: ratio just above 0.15") << 406 << 61 << true;
    // 63 / 420 is exactly 0.15, and the ratio has to be above it.
    QTest::newRow("63 replaced, 420 live: ratio at 0.15") << 420 << 63 << false;
}

void StoreTests::compaction_byReplacedAndLiveKeys()
{
    QFETCH(int, liveKeys);
    QFETCH(int, replaced);
    QFETCH(bool, compacts);
    KeyValueStore store(home());
    auto box = *store.openBox(QStringLiteral("projects"));
    std::vector<std::pair<BoxKey, Json>> entries;
    for (int i = 0; i < liveKeys; ++i)
        entries.emplace_back(BoxKey::number(std::uint32_t(i)), i);
    QVERIFY(box->putAll(std::move(entries)));
    // All the replacements go to key 0, so the number of live keys stays the same while the
    // replaced count grows by one each time.
    for (int i = 1; i <= replaced; ++i)
        QVERIFY(box->put(BoxKey::number(0), -i));
    QCOMPARE(box->replacedEntries(), compacts ? 0 : replaced);
    // A compacted file has one frame for each live key; otherwise each write is still in it.
    QCOMPARE(scanBox(readFile(boxPath())).framesRead, compacts ? liveKeys : liveKeys + replaced);
    QCOMPARE(box->length(), liveKeys);
}

// The file was renamed into place but cannot be opened: the box holds on to what it has
// and to its lock, refuses writes, and takes the file up again once it opens.
void StoreTests::compaction_unreopenableFile_keepsEntriesAndLock()
{
    KeyValueStore store(home());
    auto box = *store.openBox(QStringLiteral("projects"));
    QVERIFY(box->put(QStringLiteral("other"), "kept"));
    // Leaves 60 replaced "projects" entries, so the next put is the one that compacts.
    for (int i = 1; i <= 61; ++i)
        QVERIFY(box->put(QStringLiteral("projects"), listValue(i)));
    bool reopens = false;
    int attempts = 0;
    // Takes the place of opening the file after a compaction: it fails until `reopens` is set and
    // counts how often it is asked.
    box->setReopenFunction([&](QFile &file) {
        ++attempts;
        return reopens && file.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    });

    test::LogCapture log;
    QVERIFY(box->put(QStringLiteral("projects"), listValue(62))); // the write itself is in
    QVERIFY(log.contains(QStringLiteral("Could not reopen")));
    QCOMPARE(attempts, 1);
    QVERIFY(box->isOpen());
    // The compaction itself went through; only opening its result failed.
    QCOMPARE(box->replacedEntries(), 0);
    QCOMPARE(*box->get(QStringLiteral("projects")), listValue(62));
    QCOMPARE(*box->get(QStringLiteral("other")), Json("kept"));

    const auto refused = box->put(QStringLiteral("projects"), listValue(63));
    QVERIFY(!refused);
    QCOMPARE(refused.error().kind, StoreErrorKind::Io);
    // A write first tries to open the file again, and is refused only when that fails too.
    QCOMPARE(attempts, 2);
    QCOMPARE(*box->get(QStringLiteral("projects")), listValue(62));
    QVERIFY(!box->clear());
    QCOMPARE(box->length(), 2);

    KeyValueStore second(home());
    // The first box still holds the lock, so no other store can get at the file in the meantime.
    QCOMPARE(
        second.openBox(QStringLiteral("projects")).error().kind, StoreErrorKind::AlreadyLocked);

    reopens = true;
    // This put finds the file can be opened again and appends to it.
    QVERIFY(box->put(QStringLiteral("projects"), listValue(64)));
    box->close();
    auto again = *second.openBox(QStringLiteral("projects"));
    QCOMPARE(*again->get(QStringLiteral("projects")), listValue(64));
    QCOMPARE(*again->get(QStringLiteral("other")), Json("kept"));
    // The compacted file held "other" and 62, and 64 replaced the latter; 63 was refused and never
    // reached the file.
    QCOMPARE(again->replacedEntries(), 1);
}

void StoreTests::compaction_keepsNumberKeysAndOrder()
{
    KeyValueStore store(home());
    auto box = *store.openBox(QStringLiteral("projects"));
    QVERIFY(box->put(BoxKey::number(3), Json::binary({ 9, 8 })));
    QVERIFY(box->put(QStringLiteral("t"), "text"));
    for (int i = 0; i < 62; ++i)
        QVERIFY(box->put(QStringLiteral("churn"), i));
    QCOMPARE(box->replacedEntries(), 0); // 61 replaced against 3 live keys: compacted
    QByteArray expected;
    const Json bytes = Json::binary({ 9, 8 });
    QVERIFY(frame::appendFrame(expected, BoxKey::number(3), &bytes));
    // Live frames follow in the order they were written, and "churn" appears once, with the last
    // of its values, 61.
    expected += frameBytes(QStringLiteral("t"), "text") + frameBytes(QStringLiteral("churn"), 61);
    QCOMPARE(readFile(boxPath()), expected);
}

void StoreTests::compaction_shortFileIsUnexpectedEof()
{
    KeyValueStore store(home());
    auto box = *store.openBox(QStringLiteral("projects"));
    QVERIFY(box->put(QStringLiteral("a"), "one"));
    QVERIFY(box->put(QStringLiteral("b"), "two"));
    // Three bytes short, so the frame of "b" ends inside its checksum; the open box does not know
    // that the file has changed.
    const QByteArray shortened = readFile(boxPath()).chopped(3);
    writeFile(boxPath(), shortened);

    const auto compacted = box->compact();
    QVERIFY(!compacted);
    QCOMPARE(compacted.error().message, QStringLiteral("Could not compact box: Unexpected EOF."));
    // A failed compaction leaves the box file as it found it and removes its own unfinished file.
    QCOMPARE(readFile(boxPath()), shortened);
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("projects.boxc"))));
    // The box answers from memory, so the value can still be read although its frame in the file
    // is cut.
    QCOMPARE(*box->get(QStringLiteral("b")), Json("two"));
}

void StoreTests::compaction_whenReplacedBytesOutgrowLiveOnes()
{
    KeyValueStore store(home());
    auto box = *store.openBox(QStringLiteral("projects"));
    // Two replaced entries are far below the 61 that the other rule needs, so here only the size
    // of what was replaced can set off the compaction.
    const Json big = std::string(std::size_t(33) << 20, 'x');
    QVERIFY(box->put(QStringLiteral("big"), big));
    QVERIFY(box->put(QStringLiteral("big"), big));
    QCOMPARE(box->replacedEntries(), 1); // 33 MiB replaced: not yet
    QVERIFY(box->put(QStringLiteral("big"), big));
    QCOMPARE(box->replacedEntries(), 0); // 66 MiB replaced, more than the 33 live
    QCOMPARE(QFileInfo(boxPath()).size(), frameBytes(QStringLiteral("big"), big).size());
}

void StoreTests::fuzzCorpus_replays()
{
    QDirIterator it(QStringLiteral(VELLORA_TEST_DATA_DIR "/box_corpus"), QDir::Files);
    int replayed = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        fuzz::runBoxInput(readFile(path), m_dir->filePath(QStringLiteral("fuzz")));
        ++replayed;
    }
    // A missing or empty corpus folder would replay nothing and pass without this minimum.
    QVERIFY(replayed >= 5);
}

QTEST_GUILESS_MAIN(StoreTests)
#include "store_tests.moc"
