/*
 * Flattens a list of projects into the slides a show steps through, keeping the order of the
 * projects and each one's slides together. buildDeck marks every slide with its project's index,
 * and firstSlideOf searches by that mark.
 */
#include "feature/presenter/slide_deck.h"

namespace vellora {

int Deck::firstSlideOf(int projectIndex) const
{
    for (int i = 0; i < slides.size(); ++i)
        if (slides.at(i).projectIndex == projectIndex)
            return i;
    return -1;
}

// Each project gives at least its opening slide, so the deck is empty only when projects is. A
// project with three screenshots, the second blank, and a video gives three slides: opening,
// screenshot index 2, video.
Deck buildDeck(const QList<Project> &projects, DeckOptions options)
{
    Deck deck;
    deck.options = options;
    deck.projectCount = int(projects.size());
    for (int p = 0; p < projects.size(); ++p) {
        const Project &project = projects.at(p);
        Slide opening { Slide::Kind::Project, project, p, {}, -1 };
        opening.picture = project.galleryScreenshot.isEmpty() ? project.featuredImage
                                                              : project.galleryScreenshot.first();
        deck.slides.append(opening);
        // The opening slide shows the first screenshot already: the screenshot slides
        // go on from the second rather than show it twice in a row.
        const int firstOwn = project.galleryScreenshot.isEmpty() ? 0 : 1;
        for (int s = firstOwn; s < project.galleryScreenshot.size(); ++s) {
            if (project.galleryScreenshot.at(s).trimmed().isEmpty())
                continue;
            // s stays the index in the whole gallery, blanks included, so captions count against
            // the gallery's full size.
            deck.slides.append(
                { Slide::Kind::Screenshot, project, p, project.galleryScreenshot.at(s), s });
        }
        if (!project.galleryVideo.trimmed().isEmpty())
            deck.slides.append({ Slide::Kind::Video, project, p, project.featuredImage, -1 });
    }
    return deck;
}

} // namespace vellora
