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

// True while a dialog is open over screen.
bool isDialogOpen(const QWidget *screen);

// The fonts of the dialogs' texts, at the current scale.
namespace DialogFonts {
QFont logoutTitle(); // 24 sp, semi-bold
QFont logoutMessage(); // 18 sp, regular
QFont logoutNotice(); // 15 sp, regular: what goes with the account
} // namespace DialogFonts

} // namespace vellora
