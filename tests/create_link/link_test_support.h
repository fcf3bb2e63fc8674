#pragma once

#include "feature/portfolio/domain/project.h"
#include "feature/portfolio/presentation/create_link/thumbnail_loader.h"

#include <QList>
#include <QPoint>
#include <QString>

class QWidget;

namespace vellora {
class CustomAlertDialog;
class LinkDetailsDialog;
class ProjectRowGrid;
} // namespace vellora

namespace vellora::test {

Project linkProject(const QString &id, const QString &name, const QString &image = {});

// A loader that answers at once: a coloured square, or a failure for addresses that
// contain "broken". Counts its calls.
struct FakeThumbnails
{
    ThumbnailLoader loader();
    int calls = 0;
};

// Clicks the middle of a row (not its check box), or its check box.
void tapRow(ProjectRowGrid *grid, int position);
void tapCheckBox(ProjectRowGrid *grid, int position);

// Clicks on the backdrop of the dialog open over screen, beside the dialog.
void tapBeside(QWidget *screen);

CustomAlertDialog *openPicker(QWidget *screen);
LinkDetailsDialog *openLinkDialog(QWidget *screen);

} // namespace vellora::test
