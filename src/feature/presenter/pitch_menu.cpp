/*
 * Offers a project for adding to pitch lists, either in a popup menu or behind a button, and draws
 * two icons. Both menus are filled by addPitchActions(), which reads the book at that moment, so
 * the ticks are as fresh as the last filling. The chosen action calls the book and reports the
 * outcome through notify when one is set. The icon painters scale with the given box and leave the
 * painter's state as they found it.
 */
#include "feature/presenter/pitch_menu.h"

#include "core/text_utils.h"
#include "feature/presenter/pitch_list_book.h"
#include "widgets/theme.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace vellora {

void addPitchActions(QMenu *menu, const PresenterContext &context, const Project &project)
{
    // Copied so that the handlers can hold them: they run after this function has returned, when
    // the context reference may no longer be valid.
    const auto book = context.book;
    const auto notify = context.notify;
    menu->addSection(QStringLiteral("Add to pitch list"));
    for (const PitchList &list : book->lists()) {
        bool has = false;
        for (const PitchEntry &entry : list.entries)
            has = has || entry.uniqueId == project.uniqueId;
        QAction *action = menu->addAction(list.name);
        action->setCheckable(true);
        action->setChecked(has);
        // A list that already holds the project is shown ticked but cannot be chosen, so this menu
        // adds and does not remove. A project without an identifier can be added to no list.
        action->setEnabled(!has && !project.uniqueId.isEmpty());
        // The menu is the receiver, so the connection ends with it. The id and name are copied
        // because the loop's list is gone by the time of the click.
        QObject::connect(action, &QAction::triggered, menu,
            [book, notify, id = list.id, name = list.name, project] {
                const bool added = book->addProject(id, project);
                if (notify)
                    notify(added
                            ? QStringLiteral("Added %1 to \"%2\".")
                                  .arg(capitalize(project.projectName), name)
                            : QStringLiteral("Could not add the project to \"%1\".").arg(name));
            });
    }
    if (!book->lists().isEmpty())
        menu->addSeparator();
    QAction *create = menu->addAction(QStringLiteral("New pitch list with this project"));
    create->setEnabled(!project.uniqueId.isEmpty());
    QObject::connect(create, &QAction::triggered, menu, [book, notify, project] {
        const QString id = book->create({}, { project });
        if (notify) {
            // No name was passed, so the book chose one, and the list is read back to show it. If
            // no list is found, the failure text is used.
            const auto list = book->list(id);
            notify(list ? QStringLiteral("Made \"%1\" with %2.")
                              .arg(list->name, capitalize(project.projectName))
                        : QStringLiteral("Could not save the new pitch list."));
        }
    });
}

void showPitchMenu(const PresenterContext &context, const Project &project, QWidget *parent,
    const QPoint &globalPos)
{
    // popup() returns at once, so the menu must outlive this function; it deletes itself when
    // closed.
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("pitchContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addPitchActions(menu, context, project);
    menu->popup(globalPos);
}

QPushButton *makeAddToPitchButton(
    const PresenterContext &context, const Project &project, QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("Add to pitch list"), parent);
    button->setObjectName(QStringLiteral("addToPitchButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::font(14, 600));
    button->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: transparent; border: 1px solid white;"
        " border-radius: 8px; padding: 7px 14px; }"
        "QPushButton:hover, QPushButton:focus { background: rgba(255, 255, 255, 30); }"));
    auto *menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("addToPitchMenu"));
    // Refills at every opening, because the lists can change during the button's lifetime. Without
    // clear() the actions would pile up.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, context, project] {
        menu->clear();
        addPitchActions(menu, context, project);
    });
    button->setMenu(menu);
    return button;
}

namespace PresenterIcons {

void paintPitchLists(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, box.width() / 10.0, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    for (int i = 0; i < 3; ++i) {
        // Places the three rows at 0.22, 0.50 and 0.78 of the height: in a box 100 high starting
        // at 0, y is 22, 50 and 78. The round cap turns each drawn point into a dot as wide as the
        // pen.
        const qreal y = box.top() + box.height() * (0.22 + 0.28 * i);
        painter.drawPoint(QPointF(box.left() + box.width() * 0.12, y));
        painter.drawLine(QPointF(box.left() + box.width() * 0.32, y),
            QPointF(box.right() - box.width() * 0.08, y));
    }
    painter.restore();
}

void paintPresent(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, box.width() / 12.0);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF screen(box.left() + box.width() * 0.06, box.top() + box.height() * 0.12,
        box.width() * 0.88, box.height() * 0.6);
    painter.drawRoundedRect(screen, box.width() * 0.06, box.width() * 0.06);
    painter.drawLine(QPointF(box.center().x(), screen.bottom()),
        QPointF(box.center().x(), box.bottom() - box.height() * 0.06));
    QPainterPath play;
    const QPointF c = screen.center();
    // Half the height of the triangle. In a 100 by 100 box at the origin the screen spans y 12 to
    // 72, so its centre is (50, 42) and s is 16.8; the triangle runs from x 38.24 to its tip at
    // 66.8.
    const qreal s = screen.height() * 0.28;
    play.moveTo(c + QPointF(-s * 0.7, -s));
    play.lineTo(c + QPointF(s, 0));
    play.lineTo(c + QPointF(-s * 0.7, s));
    play.closeSubpath();
    // Fills without stroking, so the pen's width does not enlarge the triangle.
    painter.fillPath(play, color);
    painter.restore();
}

} // namespace PresenterIcons

} // namespace vellora
