#pragma once

#include "base/json.h"

#include <QString>
#include <expected>
#include <string_view>

namespace vellora {

// Strict RFC 8259 reading into the client's Json (member order kept, whole numbers
// apart from fractions). Written for the server's answers: a listing of thousands of
// projects decodes several times faster than through Json::parse, which matters because
// answers up to half a megabyte are decoded on the UI thread (larger ones on a worker).
//
// Duplicate keys keep their first position and their last value, as Json::parse does.
// Nesting deeper than maxJsonDepth is refused rather than risking the stack.
inline constexpr int maxJsonDepth = 256;

std::expected<Json, QString> parseJson(std::string_view text);

// Frees a decoded answer on a worker thread. Taking apart a large one (a listing padded
// with millions of values the client does not read) holds the UI thread for tens of
// milliseconds.
void releaseElsewhere(Json value);

} // namespace vellora
