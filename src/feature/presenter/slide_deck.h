#pragma once

#include "feature/portfolio/domain/project.h"

#include <QList>
#include <QString>

namespace vellora {

// What the slides may show beyond the project's own public facts.
struct DeckOptions
{
    bool showStatus = false;
    bool showClientName = true;
};

// One slide of a presentation. Each project gives an opening slide (name, client, logo,
// a large picture, its first screenshot, and the description's first lines), then one
// slide for each further screenshot, then one for its video when it has one.
struct Slide
{
    enum class Kind { Project, Screenshot, Video };

    Kind kind = Kind::Project;
    Project project;
    int projectIndex = 0; // 0-based, among the deck's projects
    QString picture; // the address of the slide's large picture; "" for none
    int screenshotIndex = -1; // for Screenshot slides, 0-based
};

struct Deck
{
    QList<Slide> slides;
    DeckOptions options;
    int projectCount = 0;

    // The index of the first slide of the project at projectIndex, or -1.
    int firstSlideOf(int projectIndex) const;
};

Deck buildDeck(const QList<Project> &projects, DeckOptions options = {});

} // namespace vellora
