#pragma once

// One fuzz input: the bytes become a box file, which is opened, read, written and
// closed as the client would. Shared by the libFuzzer target and the corpus replay test.

#include "store/key_value_store.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>

namespace vellora::fuzz {

inline void runBoxInput(QByteArrayView bytes, const QString &directory)
{
    QDir dir(directory);
    dir.removeRecursively();
    dir.mkpath(QStringLiteral("."));
    {
        QFile file(dir.filePath(QStringLiteral("fuzz.box")));
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(bytes.data(), bytes.size());
    }
    KeyValueStore store(directory);
    auto opened = store.openBox(QStringLiteral("fuzz"));
    if (!opened)
        return;
    const std::shared_ptr<Box> box = *opened;
    for (const BoxKey &key : box->keys()) {
        const auto value = box->get(key);
        if (!value)
            qFatal("A live key lost its value");
        (void)value->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    if (!box->put(QStringLiteral("k"), Json::array({ 1, "two", 3.5, nullptr })))
        return;
    box->compact();
    box->close();
    // Whatever was recovered must open again without losing the value just written.
    auto reopened = store.openBox(QStringLiteral("fuzz"));
    if (!reopened || !(*reopened)->containsKey(QStringLiteral("k")))
        qFatal("A written value did not survive reopening");
}

} // namespace vellora::fuzz
