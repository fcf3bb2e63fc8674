#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace vellora::server {

// What a JSON text may hold before it is parsed: a parsed value costs far more memory than
// its text (an empty list, two bytes, is some fifty once parsed), so a small body of
// nested or tiny values must be refused by a look at its bytes.
struct JsonBudget
{
    int maxDepth = 32;
    qsizetype maxValues = 50000; // 0: no limit
};

// Nothing when `text` keeps within the budget and holds only bytes that JSON allows where
// they are (no NUL or other control character, in a string or out of one); otherwise what
// is wrong with it. The grammar itself is left to the parser.
std::optional<QString> jsonShapeError(QByteArrayView text, const JsonBudget &budget);

} // namespace vellora::server
