/*
 * Runs each input through runHttpRequestInput() and, on a fault, prints its text and aborts, so
 * that libFuzzer records the input as a crash.
 */
#include "http_request_fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto fault = vellora::fuzz::runHttpRequestInput(
        QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (fault) {
        std::fprintf(stderr, "%s\n", qPrintable(*fault));
        std::abort();
    }
    return 0;
}
