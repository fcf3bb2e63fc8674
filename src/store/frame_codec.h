#pragma once

#include "base/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace vellora {

// A key of a box: a text of at most 255 UTF-8 bytes, or a whole number. It is held in
// its encoded form, which is also what identifies it in memory.
class BoxKey
{
public:
    // An invalid key; the store refuses it.
    BoxKey() = default;
    BoxKey(const QString &text);
    BoxKey(const char16_t *text)
        : BoxKey(QString::fromUtf16(text))
    {
    }
    static BoxKey number(std::uint32_t value);
    // The key whose encoding starts at the front of bytes; nullopt for a malformed one.
    static std::optional<BoxKey> decode(QByteArrayView bytes, qsizetype *consumed);

    // False for a text longer than 255 UTF-8 bytes.
    bool isValid() const { return !m_encoded.isEmpty(); }
    bool isNumber() const { return isValid() && m_encoded.front() == 0; }
    std::uint32_t toNumber() const;
    QString toText() const;
    // The text, or the number in decimal: how a key is shown.
    QString displayText() const;
    const QByteArray &encoded() const { return m_encoded; }

    bool operator==(const BoxKey &other) const { return m_encoded == other.m_encoded; }

private:
    QByteArray m_encoded;
};

inline size_t qHash(const BoxKey &key, size_t seed = 0)
{
    return ::qHash(key.encoded(), seed);
}

namespace frame {

// Value type bytes.
enum Type : std::uint8_t {
    Null = 0,
    Int = 1,
    Double = 2,
    Bool = 3,
    String = 4,
    ByteList = 5,
    IntList = 6,
    DoubleList = 7,
    BoolList = 8,
    StringList = 9,
    List = 10,
    Map = 11,
};

// Lists and maps nested deeper than this are refused both ways, so that a hostile file
// cannot exhaust the stack.
constexpr int maxDepth = 256;
// The length field, the checksum, and the shortest key.
constexpr qsizetype minFrameLength = 8;

// Our own rather than QByteArrayView::isValidUtf8(): on texts that mix scripts, as project
// descriptions do, Qt 6.4's takes four to six times as long, and every stored text is
// checked when a box opens.
bool isValidUtf8(const char *data, std::size_t size);

// What a value cannot tell the encoder: a list without elements has nothing to choose
// its list type by. It is written as a general list, unless the map member that holds it
// is named in textListMembers: such a member holds a list of texts, also when empty.
struct ListHints
{
    std::vector<std::string> textListMembers;
};

// Appends value's typed encoding. Lists take the most specific list type that their
// elements allow; an empty list follows the hints.
std::expected<void, QString> appendValue(
    QByteArray &out, const Json &value, const ListHints &hints = {});

// Appends one whole frame: length, key, value (none for a deletion) and checksum.
std::expected<void, QString> appendFrame(
    QByteArray &out, const BoxKey &key, const Json *value, const ListHints &hints = {});

// Appends one typed value to the end of a byte array; what a frame's value is made of
// when it is not a Json tree.
using ValueEncoder = std::function<std::expected<void, QString>(QByteArray &out)>;

// Appends one whole frame whose value the encoder appends; an empty encoder makes a
// deletion frame. The checksum of the frame comes back.
std::expected<std::uint32_t, QString> appendFrame(
    QByteArray &out, const BoxKey &key, const ValueEncoder &encode);

// Encodes values straight from the records that hold them, without a Json tree in
// between. The caller gives the counts of maps and lists up front and then exactly that
// many entries or elements. Texts come from UTF-16 and so are always valid UTF-8.
class Writer
{
public:
    explicit Writer(QByteArray &out);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void map(std::uint32_t entries);
    void list(std::uint32_t elements);
    void boolean(bool value);
    void text(QStringView value);
    // A key known to be ASCII (the member names of a record).
    void latin1Key(QLatin1StringView key);
    // Written as a list of texts, also when empty.
    void textList(const QList<QString> &values);

private:
    void reserve(qsizetype more);
    void utf8(QStringView value);

    QByteArray &m_out;
    qsizetype m_used;
};

// Checks that bytes hold exactly one well-formed typed value (strict UTF-8 included)
// without building it. Returns the error's text, or an empty string.
QString validateValue(QByteArrayView bytes);

enum class TextCheck { Check, AlreadyValidated };

// Builds the value of bytes. Throws DataError on malformed input. Bytes that passed
// validateValue may skip the UTF-8 check of their texts.
Json decodeValue(QByteArrayView bytes, TextCheck textCheck = TextCheck::Check);

} // namespace frame
} // namespace vellora
