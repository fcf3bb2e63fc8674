#pragma once

#include <QColor>
#include <QRect>
#include <functional>

class QWidget;

namespace vellora {

class AppRoute;

// The two ways the details screens come and go above the page below them.
//
// Container transform: the tapped tile (its rectangle in window coordinates) grows into
// the full page while its content cross-fades into the page; closing runs it backwards
// into the tile. The page is pushed at once, so it can take keys and be found, and an
// overlay plays the motion over it from two snapshots.
//
// Slide: the page comes up from the bottom edge and goes back down when closed.
namespace PageTransitions {

struct ContainerLook
{
    qreal closedRadius = 0; // the tile's corners; the open page is square
    QColor closedColor; // fill behind the tile's content while it grows, if any
};

void pushContainer(
    AppRoute &router, QWidget *page, const QRect &fromInWindow, const ContainerLook &look = {});
void popContainer(
    AppRoute &router, QWidget *page, const QRect &toInWindow, const ContainerLook &look = {});

void pushSlideUp(AppRoute &router, QWidget *page);
void popSlideDown(AppRoute &router, QWidget *page);

// True while one of these motions plays over the window of widget.
bool isRunning(const QWidget *widget);

} // namespace PageTransitions

} // namespace vellora
