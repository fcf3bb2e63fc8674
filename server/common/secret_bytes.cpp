/*
 * Random bytes are drawn as whole 32-bit words and cut to length; comparison gathers every
 * difference before it answers.
 */
#include "common/secret_bytes.h"

#include <QRandomGenerator>
#include <vector>

namespace vellora::server {

QByteArray randomBytes(qsizetype count)
{
    // Rounded up: 5 bytes take 2 words, and the last 3 bytes go unused.
    std::vector<quint32> words((count + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    return QByteArray(reinterpret_cast<const char *>(words.data()), count);
}

bool constantTimeEqual(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // No early exit: a differing bit, once set, stays set.
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

} // namespace vellora::server
