/*
 * Hands each fuzz input to runBoxInput() in one temporary folder kept for the whole process, with
 * the store's warnings switched off once before the first box opens.
 */
#include "box_fuzz_input.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir directory;
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vellora.store.warning=false"));
        return true;
    }();
    (void)quiet;
    vellora::fuzz::runBoxInput(
        QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)),
        directory.path() + QStringLiteral("/box"));
    return 0;
}
