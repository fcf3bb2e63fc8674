#include "core/text_blocks.h"

#include <QStringDecoder>

namespace vellora {

namespace {

// 8 KiB: texts of a handful of projects, and still below malloc's own threshold for
// mapping pages. Longer texts get an allocation of their own.
constexpr qsizetype blockUnits = 4096 - 16;
constexpr qsizetype longestShared = blockUnits / 4;

} // namespace

QString TextBlocks::fromUtf8(std::string_view utf8)
{
    const auto bytes = qsizetype(utf8.size());
    // A UTF-8 text never needs more UTF-16 units than it has bytes; one more for the
    // terminating null that every QString keeps behind its text.
    if (bytes == 0 || bytes > longestShared)
        return QString::fromUtf8(utf8.data(), bytes);
    if (m_block.constAllocatedCapacity() - m_block.size < bytes + 1) {
        auto [header, start] = QTypedArrayData<char16_t>::allocate(blockUnits);
        if (!header)
            return QString::fromUtf8(utf8.data(), bytes);
        m_block = QString::DataPointer(header, start, 0);
    }
    char16_t *const begin = m_block.data() + m_block.size;
    // Stateless: every text is whole, and a leading byte order mark is dropped, as
    // QString::fromUtf8 does.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QChar *const end
        = decoder.appendToBuffer(reinterpret_cast<QChar *>(begin), QByteArrayView(utf8));
    const qsizetype units = end - reinterpret_cast<const QChar *>(begin);
    begin[units] = u'\0';
    m_block.size += units + 1;

    QString::DataPointer text(m_block); // one more reference to the block
    text.ptr = begin;
    text.size = units;
    return QString(std::move(text));
}

} // namespace vellora
