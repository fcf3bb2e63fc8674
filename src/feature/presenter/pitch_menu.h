#pragma once

#include "feature/presenter/presenter_context.h"

#include <QColor>
#include <QPoint>

class QMenu;
class QPainter;
class QRectF;
class QPushButton;

namespace vellora {

// The actions that add one project to a pitch list: one per list (a list that has it
// already shows it ticked and greyed), then "New pitch list with this project". Used by a
// card's context menu and by the project page's "Add to pitch list" button.
void addPitchActions(QMenu *menu, const PresenterContext &context, const Project &project);

// Opens those actions as a context menu at globalPos.
void showPitchMenu(const PresenterContext &context, const Project &project, QWidget *parent,
    const QPoint &globalPos);

// The "Add to pitch list" button for a project's page; its menu is made afresh each time.
QPushButton *makeAddToPitchButton(
    const PresenterContext &context, const Project &project, QWidget *parent);

// The icons of the project page's menu entries.
namespace PresenterIcons {
void paintPitchLists(QPainter &painter, const QRectF &box, const QColor &color);
void paintPresent(QPainter &painter, const QRectF &box, const QColor &color);
} // namespace PresenterIcons

} // namespace vellora
