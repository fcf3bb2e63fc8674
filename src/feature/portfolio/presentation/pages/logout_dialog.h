#pragma once

#include <QCoro/QCoroTask>
#include <QFont>
#include <QString>
#include <QtGlobal>
#include <functional>

class QWidget;

namespace vellora {

// What "Logout" erases, in this order. The app gives them: the page knows no store.
struct LogoutSteps
{
    // The account's own data (its pitch lists, its offline pack); false stops the logout.
    std::function<bool()> eraseAccountData {};
    // Empties the "projects" box; false stops the logout.
    std::function<QCoro::Task<bool>()> emptyProjects {};
    // Clears the preferences and the access code: every value is gone from memory at
    // once; the task ends when the keychain has answered (false: the code stayed there).
    std::function<QCoro::Task<bool>()> forgetSignIn {};
    // No picture of the account may stay behind in any cache.
    std::function<void()> forgetImages {};
};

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
// steps.eraseAccountData, when given, runs first and stops the logout when it fails.
// offlineBytes, when above 0, is the size of the offline pack, which the dialog says goes
// too.
QWidget *showCustomDialog(QWidget *screen, LogoutSteps steps, qint64 offlineBytes = -1);

// True while a dialog is open over screen.
bool isDialogOpen(const QWidget *screen);

// The fonts of the dialogs' texts, at the current scale.
namespace DialogFonts {
QFont logoutTitle(); // 24 sp, semi-bold
QFont logoutMessage(); // 18 sp, regular
QFont logoutNotice(); // 15 sp, regular: what goes with the account
} // namespace DialogFonts

} // namespace vellora
