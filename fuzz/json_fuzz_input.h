#pragma once

// One fuzz input for the answer parser, checked against nlohmann's reader: both must
// accept or refuse the same texts, and accepted texts must give the same value, member
// order and kind of every number included. Shared by the libFuzzer target and the corpus
// replay test.

#include "network/json_parser.h"

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <string_view>

namespace vellora::fuzz {

inline int jsonDepth(const Json &value)
{
    if (!value.is_structured())
        return 0;
    int deepest = 0;
    for (const Json &element : value)
        deepest = std::max(deepest, jsonDepth(element));
    return deepest + 1;
}

// The difference found, or nothing when both readers agree.
inline std::optional<QString> runJsonInput(QByteArrayView bytes)
{
    const std::string_view text(bytes.data(), size_t(bytes.size()));
    const auto ours = parseJson(text);
    // nlohmann's reader takes a NUL byte for the end of the text, so it accepts
    // "false\0garbage". A NUL is never valid JSON, in a string or out of one: we must refuse.
    if (text.find('\0') != std::string_view::npos)
        return ours ? std::optional(QStringLiteral("accepted a NUL byte")) : std::nullopt;
    const Json theirs = Json::parse(text, nullptr, false);
    const bool theyAccept = !theirs.is_discarded();
    if (ours.has_value() != theyAccept) {
        // Past the nesting limit we refuse on purpose.
        if (!ours && jsonDepth(theirs) > maxJsonDepth)
            return std::nullopt;
        return ours ? QStringLiteral("accepted what nlohmann refuses")
                    : QStringLiteral("refused what nlohmann accepts: ") + ours.error();
    }
    if (!ours)
        return std::nullopt;
    const auto dump = [](const Json &value) {
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    };
    if (*ours != theirs || dump(*ours) != dump(theirs))
        return QStringLiteral("values differ: ") + QString::fromStdString(dump(*ours))
            + QStringLiteral(" against ") + QString::fromStdString(dump(theirs));
    return std::nullopt;
}

} // namespace vellora::fuzz
