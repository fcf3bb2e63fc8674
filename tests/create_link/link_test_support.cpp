/*
 * Helpers for tests of the link dialogs: they build projects, answer thumbnail requests without a
 * network, click at computed places in the grid, and find the dialog now on screen. The clicks go
 * to real widgets through QTest, so the grid must be laid out and shown first.
 */
#include "link_test_support.h"

#include "feature/portfolio/presentation/create_link/custom_alert_dialog.h"
#include "feature/portfolio/presentation/create_link/link_details_dialog.h"
#include "feature/portfolio/presentation/create_link/project_row_grid.h"

#include <QPainter>
#include <QTest>

namespace vellora::test {

Project linkProject(const QString &id, const QString &name, const QString &image)
{
    Project project;
    project.uniqueId = id;
    project.projectName = name;
    project.featuredImage = image;
    return project;
}

ThumbnailLoader FakeThumbnails::loader()
{
    // done runs before the loader returns, so a caller must be ready for its picture while still
    // inside the call. A null image means failure.
    return [this](const QUrl &url, QSize size, QObject *, std::function<void(QImage)> done) {
        ++calls;
        if (url.toString().contains(u"broken")) {
            done({});
            return;
        }
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // The same address gives the same colour within a run, and the remainder keeps the hue
        // within the 0 to 359 that fromHsv accepts.
        const uint hue = qHash(url.toString()) % 360;
        image.fill(QColor::fromHsv(int(hue), 140, 220));
        QPainter painter(&image);
        painter.setPen(QPen(Qt::white, size.width() / 12.0));
        painter.drawLine(0, 0, size.width(), size.height());
        done(image);
    };
}

void tapRow(ProjectRowGrid *grid, int position)
{
    const QRect cell = grid->cellRect(position);
    // The grid scrolls, so its cells are painted and clicked on the viewport, not on the grid
    // widget itself.
    QTest::mouseClick(
        grid->viewport(), Qt::LeftButton, {}, QPoint(cell.center().x() - 20, cell.center().y()));
}

void tapCheckBox(ProjectRowGrid *grid, int position)
{
    const QRect box = ProjectRowGrid::checkBoxRect(grid->cellRect(position));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, box.center());
}

void tapBeside(QWidget *screen)
{
    QWidget *overlay = screen->findChild<QWidget *>(QStringLiteral("linkDialogOverlay"));
    // On failure this returns from the helper alone; the calling test runs on, already marked as
    // failed.
    QVERIFY(overlay);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(3, 3));
}

namespace {
// Closed dialogs linger hidden until deleted; only a shown one counts.
template<typename Dialog> Dialog *shown(QWidget *screen)
{
    for (Dialog *dialog : screen->findChildren<Dialog *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}
} // namespace

// Null while no picker is visible, which lets a test poll it until one appears.
CustomAlertDialog *openPicker(QWidget *screen)
{
    return shown<CustomAlertDialog>(screen);
}

LinkDetailsDialog *openLinkDialog(QWidget *screen)
{
    return shown<LinkDetailsDialog>(screen);
}

} // namespace vellora::test
