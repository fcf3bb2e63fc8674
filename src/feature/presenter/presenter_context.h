#pragma once

#include "feature/portfolio/domain/project.h"
#include "feature/presenter/slide_deck.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

namespace vellora {

class ImageSource;
class PitchListBook;
class PresenterSession;
class ScreenSource;

// What the pitch lists and the presenter need from the client around them; the portfolio
// pages fill it in where they host the entry points.
struct PresenterContext
{
    std::shared_ptr<PitchListBook> book;
    // Every project of the portfolio, as the last load or sync left them.
    std::function<QList<Project>()> allProjects;
    // The projects the grid shows now (the filtered ones when a filter is set).
    std::function<QList<Project>()> shownProjects;
    // Asks the server for a public link to these projects (uniqueId, in order) that expires
    // after expiryDays (0 for never), and shows it.
    std::function<void(const QStringList &projectIds, int expiryDays)> makeLink;
    // Whether a project's pictures and video are on this computer; without one nothing is
    // said about it.
    std::function<bool(const Project &project)> availableOffline;
    // A page above the current one, and closing it.
    std::function<void(QWidget *page)> pushPage;
    std::function<void(QWidget *page)> popPage;
    std::function<void(const QString &text)> notify;
    std::shared_ptr<ImageSource> images;
    std::shared_ptr<ScreenSource> screens;
};

// Starts a presentation of projects from origin (null when there is nothing to show).
PresenterSession *present(const PresenterContext &context, const QList<Project> &projects,
    DeckOptions options, QWidget *origin, int startSlide = 0);

} // namespace vellora
