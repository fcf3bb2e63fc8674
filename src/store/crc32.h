#pragma once

#include <QByteArrayView>
#include <cstdint>

namespace vellora {

// CRC-32 (IEEE 802.3: reflected polynomial 0xEDB88320, initial value and final
// complement 0xFFFFFFFF), the checksum that closes every frame of a box file.
std::uint32_t crc32(QByteArrayView bytes, std::uint32_t previous = 0);

} // namespace vellora
