/*
 * Keeps one process-wide shared pointer; a reader's copy keeps the old media alive after
 * setPinnedMedia replaces it.
 */
#include "core/pinned_media.h"

namespace vellora {

namespace {
std::shared_ptr<const PinnedMedia> &current()
{
    static std::shared_ptr<const PinnedMedia> media;
    return media;
}
} // namespace

std::shared_ptr<const PinnedMedia> pinnedMedia()
{
    return current();
}

void setPinnedMedia(std::shared_ptr<const PinnedMedia> media)
{
    current() = std::move(media);
}

} // namespace vellora
