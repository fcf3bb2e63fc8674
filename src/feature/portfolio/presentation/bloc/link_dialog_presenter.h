#pragma once

#include <QString>

class QObject;

namespace vellora {

// Opens the dialog that shows a freshly created portfolio link. The state holder has no
// widgets of its own, so the page layer supplies this.
class LinkDialogPresenter
{
public:
    virtual ~LinkDialogPresenter() = default;

    // page: the widget over which the dialog opens (the project page). Must not block.
    virtual void showLinkDialog(QObject *page, const QString &link) = 0;
};

} // namespace vellora
