#pragma once

#include <QString>
#include <string_view>

namespace vellora {

// Makes many small texts as QStrings that share a few large blocks rather than owning one
// allocation each. A listing of 10,000 projects holds some 100,000 texts of its own; laid
// end to end they cost a few thousand allocations instead of a hundred thousand, a few
// bytes of bookkeeping each instead of some forty, and freeing them is as cheap.
//
// Each text is an ordinary QString: it holds a reference to its block, as a copy of a
// string does, and a block is freed with the last text in it. Changing a text copies it
// out of the block first, as writing to any shared string does. A text that outlives the
// others keeps its own block (a few kilobytes) alive, never more.
class TextBlocks
{
public:
    TextBlocks() = default;
    TextBlocks(const TextBlocks &) = delete;
    TextBlocks &operator=(const TextBlocks &) = delete;

    // The text of the UTF-8 bytes, as QString::fromUtf8 reads them.
    QString fromUtf8(std::string_view utf8);

private:
    // Holds one reference to the block being filled: its `size` counts the units used.
    QString::DataPointer m_block { nullptr, nullptr, 0 };
};

} // namespace vellora
