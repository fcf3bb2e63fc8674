#pragma once

#include <QString>
#include <nlohmann/json.hpp>

namespace vellora {

// Member order matters on the wire and in the store, and whole numbers must stay whole,
// so every JSON value in the client is an ordered_json.
using Json = nlohmann::ordered_json;

inline QString toQString(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

inline std::string toStdString(const QString &text)
{
    return text.toStdString();
}

// The text form of a decoded JSON value, as shown in diagnostics and error messages.
inline QString jsonText(const Json &value)
{
    return toQString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace vellora

#ifdef Q_OS_WIN
class QDebug;
// Qt on Windows declares a QDebug operator for its MSG structure, which it leaves
// incomplete; asking whether a JSON value (which converts to almost anything) can be
// printed through it stops the compiler. There is no such operator for JSON values.
template<> struct QTypeTraits::has_ostream_operator<QDebug, vellora::Json, void> : std::false_type
{
};
#endif
