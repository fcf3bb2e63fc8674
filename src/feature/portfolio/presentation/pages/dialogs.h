#pragma once

#include <QFont>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

class QWidget;

namespace vellora {

class ProjectStoreService;

// The logout confirmation, opened over screen (the project page); returns at once with
// the dialog. "Cancel", the close icon, Escape and a tap beside the box close it and
// change nothing. "Logout":
//
//   empty the "projects" box ──(failed)──► console line; everything stays, dialog open
//        │ done
//        ▼
//   clear the preferences ──► close the dialog ──► go to "/login"
//
// When the screen goes away while the box is being emptied, the preferences are still
// cleared (the user asked to log out) but nothing navigates.
// eraseAccountData, when given, runs first and stops the logout when it fails.
// offlineBytes, when above 0, is the size of the offline pack, which the dialog says goes
// too.
QWidget *showCustomDialog(QWidget *screen, std::shared_ptr<ProjectStoreService> projects,
    std::function<bool()> eraseAccountData = {}, qint64 offlineBytes = -1);

// A project's whole description over screen (whatever page asks), on a blurred and
// darkened backdrop; returns at once with the dialog. The text scrolls inside a frame of
// 70 % of the window's width and 80 % of its height. The close icon or Escape closes it.
QWidget *showDescriptionDialog(const QString &text, QWidget *screen);

// True while a dialog of this file is open over screen.
bool isDialogOpen(const QWidget *screen);

// The fonts of the dialogs' texts, at the current scale.
namespace DialogFonts {
QFont logoutTitle(); // 24 sp, semi-bold
QFont logoutMessage(); // 18 sp, regular
QFont logoutNotice(); // 15 sp, regular: what goes with the account
QFont descriptionTitle(); // 26 sp, semi-bold
QFont descriptionText(); // 20 sp, regular
} // namespace DialogFonts

} // namespace vellora
