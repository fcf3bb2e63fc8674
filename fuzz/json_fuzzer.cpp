/*
 * Checks each input with the JSON comparison and, only when that finds nothing, with the listing
 * comparison; a fault is printed and aborts, so libFuzzer keeps the input.
 */
#include "json_fuzz_input.h"
#include "listing_fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    auto fault = vellora::fuzz::runJsonInput(bytes);
    if (!fault)
        fault = vellora::fuzz::runListingInput(bytes);
    if (fault) {
        std::fprintf(stderr, "%s\n", qPrintable(*fault));
        std::abort();
    }
    return 0;
}
