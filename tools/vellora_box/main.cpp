// vellora-box: looks into a box file, or writes one key of it.
//
//   vellora-box dump FILE          the live entries as one JSON object (read-only)
//   vellora-box check FILE         frame counts; exit 0 whole, 1 damaged tail, 2 undecodable
//   vellora-box put FILE KEY JSON  stores JSON under KEY, as the client would
//
// Errors are one line on stderr with exit code 2 (3 when the box is open elsewhere).

#include "base/json.h"
#include "core/errors.h"
#include "store/box_scan.h"
#include "store/frame_codec.h"
#include "store/key_value_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cstdio>
#include <optional>

using namespace vellora;

namespace {

constexpr int exitWhole = 0;
constexpr int exitDamagedTail = 1;
constexpr int exitBadInput = 2;
constexpr int exitLocked = 3;

int fail(const QString &message, int code = exitBadInput)
{
    std::fprintf(stderr, "vellora-box: %s\n", qUtf8Printable(message));
    return code;
}

void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", qUtf8Printable(line));
}

int usage()
{
    return fail(QStringLiteral("usage: vellora-box dump FILE | check FILE | put FILE KEY JSON"));
}

// A length the frame format allows, followed by a key that decodes; or a whole frame
// somewhere after the start.
bool beginsLikeAFrame(QByteArrayView bytes)
{
    if (validFrameFollows(bytes, 0))
        return true;
    if (bytes.size() < 5)
        return false;
    const qsizetype length = qFromLittleEndian<std::uint32_t>(bytes.data());
    qsizetype keySize = 0;
    return length >= frame::minFrameLength && BoxKey::decode(bytes.sliced(4), &keySize);
}

// The file's bytes and their scan, or an error already reported.
struct Loaded
{
    QByteArray bytes;
    BoxScan scan;
};

std::optional<Loaded> load(const QString &path, int *code)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *code = fail(
            QStringLiteral("cannot read %1: %2")
                .arg(QDir::toNativeSeparators(path),
                    QFileInfo::exists(path) ? file.errorString() : QStringLiteral("no such file")));
        return std::nullopt;
    }
    Loaded loaded { file.readAll(), {} };
    loaded.scan = scanBox(loaded.bytes);
    // A box whose first frame was torn by an interrupted write is still a box: the client
    // opens it (as an empty box, keeping a copy when good frames follow), so it is shown
    // the same way. Bytes that do not even begin like a frame are something else.
    if (loaded.scan.framesRead == 0 && loaded.scan.firstInvalidOffset && !loaded.scan.decodeError
        && !beginsLikeAFrame(loaded.bytes)) {
        *code = fail(QStringLiteral("%1 is not a box file").arg(QDir::toNativeSeparators(path)));
        return std::nullopt;
    }
    return loaded;
}

int dump(const QString &path)
{
    int code = exitWhole;
    const auto loaded = load(path, &code);
    if (!loaded)
        return code;
    if (loaded->scan.decodeError)
        return fail(QStringLiteral("%1 cannot be decoded: %2")
                        .arg(QDir::toNativeSeparators(path), *loaded->scan.decodeError));
    Json entries = Json::object();
    for (const LiveFrame &frame : loaded->scan.live) {
        entries[frame.key.displayText().toStdString()] = frame::decodeValue(
            QByteArrayView(loaded->bytes).sliced(frame.valueOffset, frame.valueLength));
    }
    std::fprintf(
        stdout, "%s\n", entries.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    if (loaded->scan.firstInvalidOffset) {
        std::fprintf(stderr,
            "vellora-box: damaged tail from offset %lld; a client would cut it there%s\n",
            static_cast<long long>(*loaded->scan.firstInvalidOffset),
            validFrameFollows(loaded->bytes, *loaded->scan.firstInvalidOffset)
                ? " (whole frames follow the damage; it would keep a copy of the file)"
                : "");
    }
    return exitWhole;
}

int check(const QString &path)
{
    int code = exitWhole;
    const auto loaded = load(path, &code);
    if (!loaded)
        return code;
    const BoxScan &scan = loaded->scan;
    print(QStringLiteral("frames read: %1").arg(scan.framesRead));
    print(QStringLiteral("live keys: %1").arg(scan.live.size()));
    print(QStringLiteral("replaced entries: %1").arg(scan.replacedEntries));
    if (scan.decodeError) {
        print(QStringLiteral("cannot be decoded: %1").arg(*scan.decodeError));
        return exitBadInput;
    }
    if (scan.firstInvalidOffset) {
        print(QStringLiteral("first invalid frame at offset: %1").arg(*scan.firstInvalidOffset));
        return exitDamagedTail;
    }
    return exitWhole;
}

int put(const QString &path, const QString &key, const QString &text)
{
    const QFileInfo info(path);
    if (!path.endsWith(KeyValueStore::dataExtension))
        return fail(QStringLiteral("a box file name ends in %1").arg(KeyValueStore::dataExtension));
    const QString name = info.fileName().chopped(KeyValueStore::dataExtension.size());
    if (name != name.toLower() || !KeyValueStore::isValidBoxName(name))
        return fail(QStringLiteral("\"%1\" is not a box name (box names are lower-case)")
                        .arg(info.fileName()));
    const BoxKey boxKey(key);
    if (!boxKey.isValid())
        return fail(QStringLiteral("a key holds at most 255 UTF-8 bytes"));

    Json value;
    try {
        value = Json::parse(text.toStdString());
    } catch (const Json::exception &error) {
        return fail(QStringLiteral("invalid JSON: %1").arg(QString::fromUtf8(error.what())));
    }

    // Never let the store "recover" a file that was not a box to begin with.
    if (info.exists()) {
        int code = exitWhole;
        const auto loaded = load(path, &code);
        if (!loaded)
            return code;
        if (loaded->scan.decodeError)
            return fail(QStringLiteral("%1 cannot be decoded: %2")
                            .arg(QDir::toNativeSeparators(path), *loaded->scan.decodeError));
    }

    KeyValueStore store(info.absolutePath());
    auto box = store.openBox(name);
    if (!box) {
        return fail(box.error().message,
            box.error().kind == StoreErrorKind::AlreadyLocked ? exitLocked : exitBadInput);
    }
    auto stored = (*box)->put(boxKey, std::move(value));
    (*box)->close();
    if (!stored)
        return fail(stored.error().message);
    return exitWhole;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    try {
        if (args.size() == 2 && args[0] == QStringLiteral("dump"))
            return dump(args[1]);
        if (args.size() == 2 && args[0] == QStringLiteral("check"))
            return check(args[1]);
        if (args.size() == 4 && args[0] == QStringLiteral("put"))
            return put(args[1], args[2], args[3]);
    } catch (const std::exception &error) {
        return fail(QString::fromUtf8(error.what()));
    }
    return usage();
}
