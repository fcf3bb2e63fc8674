// Renders the project grid with the reference server's sample projects to PNGs for review:
//   grid_gallery <folder>
// Not a test: it asserts nothing, it only draws what a user would see.
#include "core/screen_util.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/controls/filter_drop_down.h"
#include "feature/portfolio/presentation/controls/filter_popup_list.h"
#include "feature/portfolio/presentation/controls/filter_ui.h"
#include "feature/portfolio/presentation/controls/project_card.h"
#include "feature/portfolio/presentation/controls/project_card_delegate.h"
#include "feature/portfolio/presentation/controls/project_grid_view.h"
#include "widgets/network_image/image_loader.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

using namespace vellora;

namespace {

// Set once in main, before the first save() reads it.
QString g_folder;

// Turns ["web", "android"] into "web, android", the comma-separated form that Project keeps. A
// missing or non-array value gives an empty string.
QString joined(const QJsonValue &list)
{
    QStringList parts;
    for (const QJsonValue &v : list.toArray())
        parts.append(v.toString());
    return parts.join(u", "_qs);
}

// Flattens the projects of all organizations into one list in file order. Content that does not
// parse as a JSON object ends as an empty list.
QList<Project> sampleProjects()
{
    QFile file(QStringLiteral(VELLORA_SAMPLE_PORTFOLIO));
    file.open(QIODevice::ReadOnly);
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QList<Project> projects;
    // Counts across organizations and is not restarted for each, so the ids made from it stay
    // unique.
    int index = 0;
    for (const QJsonValue &organization : root.value(u"organizations"_qs).toArray()) {
        for (const QJsonValue &value : organization.toObject().value(u"projects"_qs).toArray()) {
            const QJsonObject o = value.toObject();
            Project p;
            p.projectName = o.value(u"name"_qs).toString();
            p.uniqueId = QString::number(index);
            p.description = o.value(u"description"_qs).toString();
            p.domain = joined(o.value(u"domains"_qs));
            p.category = joined(o.value(u"platforms"_qs));
            p.technologyFrontEnd = joined(o.value(u"technologies"_qs));
            // One project without an image shows the error icon.
            p.featuredImage = index == 4
                ? QString()
                : u"https://media.example.com/"_qs + o.value(u"logo"_qs).toString();
            // Marks projects 1, 6, 11 and so on, so that both heart states appear in the pictures.
            p.isFavorite = index % 5 == 1;
            projects.append(p);
            ++index;
        }
    }
    return projects;
}

// Puts a drawn picture in the loader for each project, under the request the delegate makes for
// that card, so that painting finds it without a download. The card must be laid out first,
// because the requests are made from the card rectangles.
void primeImages(ProjectCard &card, ImageLoader &images, const QList<Project> &projects)
{
    ProjectGridView *grid = card.grid();
    const qreal dpr = grid->viewport()->devicePixelRatioF();
    for (int row = 0; row < projects.size(); ++row) {
        const QRectF rect = grid->cardRect(row).translated(0, grid->verticalScrollBar()->value());
        const ImageRequest request
            = grid->cardDelegate()->imageRequest(projects.at(row), rect, dpr);
        QImage picture(request.size, QImage::Format_RGB32);
        QLinearGradient gradient(0, 0, picture.width(), picture.height());
        // The hue must stay below 360: row 9 starts at 333 and ends at 393 % 360 = 33.
        // Neighbouring cards differ by 37 degrees.
        gradient.setColorAt(0, QColor::fromHsv(row * 37 % 360, 150, 220));
        gradient.setColorAt(1, QColor::fromHsv((row * 37 + 60) % 360, 200, 120));
        QPainter painter(&picture);
        painter.fillRect(picture.rect(), gradient);
        painter.setPen(Qt::white);
        painter.setFont(Theme::font(28, 600));
        painter.drawText(picture.rect(), Qt::AlignCenter, projects.at(row).projectName);
        // Painting has to be finished before the picture is handed to the loader.
        painter.end();
        images.remember(request, picture);
    }
    // The first paint asked the network (which has no such host) before the images were
    // put in the cache; try them again.
    grid->cardDelegate()->forgetFailures();
    // This only schedules a repaint; the event processing at the start of save() carries it out.
    grid->viewport()->update();
}

// Writes the window as <name>.png in the output folder and prints the path. A pop-up is a window
// of its own, which grabbing the card leaves out, so it is drawn on top where it stands on screen.
void save(QWidget &window, const QString &name, QWidget *popup = nullptr)
{
    QCoreApplication::processEvents();
    QImage image = window.grab().toImage();
    if (popup) {
        QPainter painter(&image);
        // Goes through screen coordinates: a pop-up at (150, 200) over a window at (100, 100) is
        // drawn at (50, 100).
        painter.drawPixmap(window.mapFromGlobal(popup->mapToGlobal(QPoint())), popup->grab());
    }
    const QString path = QDir(g_folder).filePath(name + u".png"_qs);
    image.save(path);
    std::printf("%s\n", qPrintable(path));
}

} // namespace

int main(int argc, char **argv)
{
    // The platform is chosen when QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    Theme::loadFonts();
    g_folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(g_folder);

    QTemporaryDir cache;
    ImageLoader images(ImageLoader::Options { cache.path() });
    // The bloc has no use cases to call: the states are built by hand below, and the card's sink
    // drops the events.
    ProjectBloc bloc(nullptr, nullptr);
    const QList<Project> projects = sampleProjects();
    const auto loaded = std::make_shared<const ProjectState>(ProjectLoaded { projects,
        ProjectBloc::_extractDomains(projects), ProjectBloc::_extractPlatforms(projects),
        ProjectBloc::_extractTechnologies(projects), false });

    for (const QSize size : { QSize(1024, 768), QSize(1920, 1080) }) {
        // Set before the card is built, so that its scaled sizes follow this pass's window.
        ScreenUtil::instance().setWindowSize(QSizeF(size));
        ProjectCard card(bloc, images);
        card.setEventSink([](ProjectEvent) {});
        card.resize(size);
        card.setInputs(*ProjectCardInputs::from(loaded));
        card.show();
        // Lets the layout settle, since primeImages() reads the card rectangles.
        QCoreApplication::processEvents();
        primeImages(card, images, projects);
        const QString suffix
            = u"_"_qs + QString::number(size.width()) + u"x"_qs + QString::number(size.height());
        save(card, u"grid"_qs + suffix);

        FilterPopupList *popup = card.filterBar()->platformSelector()->openPopup();
        save(card, u"grid_platforms_popup"_qs + suffix, popup);
        popup->close();

        // Focus arriving by Tab is what makes the grid show its focus ring; row 5 is the sixth
        // project.
        card.grid()->setFocus(Qt::TabFocusReason);
        card.grid()->setCurrentIndex(card.grid()->model()->index(5, 0));
        save(card, u"grid_focus"_qs + suffix);

        // An empty filtered list with the favourites flag set brings up the text for having no
        // favourites.
        auto favourites = std::make_shared<const ProjectState>(ProjectFiltered {
            projects, {}, { u"All"_qs }, { u"All"_qs }, { u"All"_qs }, {}, {}, {}, true });
        card.setInputs(*ProjectCardInputs::from(favourites));
        save(card, u"grid_empty_favourites"_qs + suffix);
    }
    return 0;
}
