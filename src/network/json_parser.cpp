#include "network/json_parser.h"

#include "network/json_text_parser.h"

#include <QThreadPool>

namespace vellora {

std::expected<Json, QString> parseJson(std::string_view text)
{
    try {
        json_detail::JsonTextParser parser(text);
        return parser.document();
    } catch (const json_detail::ParseFailure &failure) {
        return std::unexpected(failure.message);
    }
}

void releaseElsewhere(Json value)
{
    if (!value.is_structured() || value.empty())
        return;
    // Emptied by the worker itself, whichever thread lets go of the last reference.
    QThreadPool::globalInstance()->start(
        [held = std::make_shared<Json>(std::move(value))] { *held = Json(); });
}

} // namespace vellora
