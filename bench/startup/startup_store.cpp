// Writes a "projects" box of N projects, as a synchronisation would leave it:
//   startup_store <documents folder> <count>
#include "feature/portfolio/data/project_store_service.h"
#include "feature/portfolio/domain/project.h"
#include "feature/portfolio/domain/project_data_model.h"
#include "store/key_value_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <cstdio>

using namespace vellora;

// Builds a list of made-up projects in memory, turns it into JSON and writes it through
// ProjectStoreService into the box named "projects" under the given folder. The varying fields
// derive from the loop index alone, so the same count gives the same projects. A count that is not
// a number becomes 0 and, like a negative one, skips the loop, so an empty list goes to the
// service. The exit code is 2 for missing arguments, 1 when opening or writing fails, and 0
// otherwise.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_store <documents folder> <count>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int count = QString::fromLocal8Bit(argv[2]).toInt();
    static const QStringList domains { QStringLiteral("Banking"), QStringLiteral("Health"),
        QStringLiteral("Retail"), QStringLiteral("Travel"), QStringLiteral("Education") };
    static const QStringList platforms { QStringLiteral("Web app"), QStringLiteral("iOS"),
        QStringLiteral("Android") };
    ProjectDataModel model;
    for (int i = 0; i < count; ++i) {
        Project p;
        p.projectName = QStringLiteral("Project %1").arg(i + 1);
        p.uniqueId = QStringLiteral("id-%1").arg(i + 1);
        p.country = QStringLiteral("Norway");
        // Client names repeat after 97 projects: Project 1 and Project 98 both get Client 0.
        p.clientName = QStringLiteral("Client %1").arg(i % 97);
        p.domain = domains[i % domains.size()];
        // Two neighbouring platforms, wrapping at the end of the list: i = 0 gives "Web app, iOS",
        // i = 2 gives "Android, Web app".
        p.category = platforms[i % platforms.size()] + QStringLiteral(", ")
            + platforms[(i + 1) % platforms.size()];
        p.technologyFrontEnd = QStringLiteral("Flutter, React");
        p.description
            = QStringLiteral("A portfolio project used to measure start-up. ").repeated(8);
        p.teamSize = QStringLiteral("6");
        p.status = QStringLiteral("Completed");
        p.featuredImage = QStringLiteral("https://images.example/p%1.png").arg(i + 1);
        p.galleryScreenshot = { QStringLiteral("https://images.example/p%1-1.png").arg(i + 1),
            QStringLiteral("https://images.example/p%1-2.png").arg(i + 1) };
        p.webUrl = QStringLiteral("https://www.example.org/%1").arg(i + 1);
        p.duration = QStringLiteral("6 months");
        p.isFavorite = i % 10 == 0;
        model.projects.append(p);
    }
    KeyValueStore store(folder);
    auto box = store.openBox(QStringLiteral("projects"));
    if (!box) {
        std::fprintf(stderr, "startup_store: %s\n", qPrintable(box.error().message));
        return 1;
    }
    ProjectStoreService service(*box);
    // Blocks in an event loop until the task finishes, which needs the application object created
    // above.
    if (!QCoro::waitFor(service.storeOrUpdateProjects(model.toJson()))) {
        std::fprintf(stderr, "startup_store: could not write the projects\n");
        return 1;
    }
    std::printf("%d projects in %s\n", count, qPrintable((*box)->path()));
    return 0;
}
