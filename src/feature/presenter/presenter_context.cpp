/*
 * Builds the deck first and makes a session only when it has slides, so an empty project list ends
 * in a notice and a null return.
 */
#include "feature/presenter/presenter_context.h"

#include "feature/presenter/presenter_session.h"
#include "feature/presenter/screen_source.h"

namespace vellora {

PresenterSession *present(const PresenterContext &context, const QList<Project> &projects,
    DeckOptions options, QWidget *origin, int startSlide)
{
    Deck deck = buildDeck(projects, options);
    if (deck.slides.isEmpty()) {
        if (context.notify)
            context.notify(QStringLiteral("There is no project to present."));
        return nullptr;
    }
    auto screens = context.screens ? context.screens : std::make_shared<SystemScreens>();
    // The session is a child of origin and deletes itself once left.
    auto *session = new PresenterSession(std::move(deck), context.images, screens, origin);
    session->start(startSlide);
    return session;
}

} // namespace vellora
