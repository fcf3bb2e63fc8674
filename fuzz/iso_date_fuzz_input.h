#pragma once

// One fuzz input for the ISO 8601 date reader: whatever it accepts is a valid date and
// time that survives being written back and read again. Shared by the libFuzzer target
// and the corpus replay test.

#include "network/json_reader.h"

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <string_view>

namespace vellora::fuzz {

// The fault found, or nothing.
inline std::optional<QString> runIsoDateInput(QByteArrayView bytes)
{
    const auto parsed = parseIsoDateTime(std::string_view(bytes.data(), size_t(bytes.size())));
    if (!parsed)
        return std::nullopt;
    if (!parsed->isValid())
        return QStringLiteral("accepted as an invalid date and time");
    const std::string written = isoDateTimeText(*parsed);
    const auto again = parseIsoDateTime(written);
    if (!again)
        return QStringLiteral("its written form does not read back: ")
            + QString::fromStdString(written);
    if (*again != *parsed || again->timeSpec() != parsed->timeSpec())
        return QStringLiteral("its written form reads back as another time: ")
            + QString::fromStdString(written);
    return std::nullopt;
}

} // namespace vellora::fuzz
