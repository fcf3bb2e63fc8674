#pragma once

#include "base/json.h"
#include "store/crc32.h"
#include "store/frame_codec.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

namespace vellora::test {

// The bytes the store writes for one key and value.
inline QByteArray frameBytes(const QString &key, const Json &value)
{
    QByteArray out;
    const auto written = frame::appendFrame(out, BoxKey(key), &value);
    Q_ASSERT(written);
    return out;
}

// A frame around any body, with a correct length and checksum.
inline QByteArray rawFrame(const QByteArray &body)
{
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian(std::uint32_t(body.size() + 8), out.data());
    out += body;
    QByteArray crc(4, Qt::Uninitialized);
    qToLittleEndian(crc32(out), crc.data());
    return out + crc;
}

} // namespace vellora::test
