/*
 * Delegates to zlib's crc32_z, which takes a size_t length; previous continues an earlier
 * checksum.
 */
#include "store/crc32.h"

#include <zlib.h>

namespace vellora {

std::uint32_t crc32(QByteArrayView bytes, std::uint32_t previous)
{
    return std::uint32_t(::crc32_z(
        previous, reinterpret_cast<const Bytef *>(bytes.data()), std::size_t(bytes.size())));
}

} // namespace vellora
