#pragma once

#include <QString>
#include <QUrl>
#include <memory>

namespace vellora {

// Media the user asked to keep on this computer. Screens that show a picture or play a
// video from a web address ask here first: a file named here is read from disk and the
// address is not fetched at all.
class PinnedMedia
{
public:
    virtual ~PinnedMedia() = default;
    // The complete local copy of the medium at `url`, or "" when there is none.
    virtual QString pinnedFile(const QUrl &url) const = 0;
};

// The pinned media of this run; null when nothing is pinned (tools and tests).
std::shared_ptr<const PinnedMedia> pinnedMedia();
void setPinnedMedia(std::shared_ptr<const PinnedMedia> media);

} // namespace vellora
