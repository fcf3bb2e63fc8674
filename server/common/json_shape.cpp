#include "common/json_shape.h"

namespace vellora::server {

std::optional<QString> jsonShapeError(QByteArrayView text, const JsonBudget &budget)
{
    int depth = 0;
    qsizetype values = 0;
    bool inString = false;
    // Whether the last thing read outside a string could begin a value: numbers and words
    // count once, at their first byte.
    bool inWord = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text.at(i));
        if (inString) {
            if (c < 0x20)
                return u"a string holds a control character at byte %1"_qs.arg(i);
            if (c == '\\')
                ++i; // an escaped quote does not end the string; the parser checks the rest
            else if (c == '"')
                inString = false;
            continue;
        }
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (c < 0x20 && !blank)
            return u"a control character at byte %1"_qs.arg(i);
        const bool wordByte = !blank && c != '"' && c != '[' && c != ']' && c != '{' && c != '}'
            && c != ',' && c != ':';
        if (wordByte) {
            if (!inWord)
                ++values;
            inWord = true;
        } else {
            inWord = false;
        }
        if (c == '"') {
            inString = true;
            ++values;
        } else if (c == '[' || c == '{') {
            ++values;
            if (++depth > budget.maxDepth)
                return u"more than %1 levels of nesting"_qs.arg(budget.maxDepth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
        if (budget.maxValues > 0 && values > budget.maxValues)
            return u"more than %1 values"_qs.arg(budget.maxValues);
    }
    return std::nullopt;
}

} // namespace vellora::server
