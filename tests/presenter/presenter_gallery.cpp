// Draws the pitch lists page, a slide of each kind and the presenter's console at two
// window sizes, for a person to look at.
#include "feature/presenter/pitch_list_book.h"
#include "feature/presenter/pitch_list_store_service.h"
#include "feature/presenter/pitch_lists_page.h"
#include "feature/presenter/presenter_windows.h"
#include "feature/presenter/slide_images.h"
#include "feature/presenter/slide_view.h"
#include "store/key_value_store.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QDir>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace vellora;

namespace {

// Pictures drawn on the spot; "slow" ones never arrive, like a picture still on its way.
class DrawnImages final : public ImageSource
{
public:
    // Answers from a zero timer, so the callback runs from the event loop after the caller has its
    // ticket, and not at all once the context is destroyed. Tickets start at 1.
    Ticket load(const QString &address, QObject *context, Callback callback) override
    {
        if (!address.startsWith(u"slow"))
            QTimer::singleShot(0, context, [address, callback] { callback(draw(address)); });
        return ++m_next;
    }
    void cancel(Ticket) override { }

    // Derives the picture from its address alone, so the same address looks the same wherever it
    // is shown. The second colour lies 60 degrees further round the wheel, wrapping at 360: a hue
    // of 330 ends in 30. A "logo" address gives a small square with its last letter, so "logo-a"
    // shows A.
    static QImage draw(const QString &address)
    {
        const bool logo = address.startsWith(u"logo");
        QImage image(logo ? QSize(256, 256) : QSize(1600, 1000), QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, image.width(), image.height());
        const int hue = int(qHash(address) % 360);
        gradient.setColorAt(0, QColor::fromHsv(hue, 140, 220));
        gradient.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 200, 120));
        painter.fillRect(image.rect(), gradient);
        painter.setPen(Qt::white);
        painter.setFont(Theme::font(logo ? 80 : 90, 600));
        painter.drawText(
            image.rect(), Qt::AlignCenter, logo ? address.right(1).toUpper() : address);
        return image;
    }

private:
    Ticket m_next = 0;
};

Project project(const QString &id, const QString &name, const QString &client, QStringList shots)
{
    Project made;
    made.uniqueId = id;
    made.projectName = name;
    made.clientName = client;
    made.domain = u"Banking, Finance"_qs;
    made.category = u"iOS, Android, Web app"_qs;
    made.status = u"in maintenance"_qs;
    made.description
        = u"a mobile bank for a regional lender: accounts, cards and transfers in one app, "
          "with sign-in by face or fingerprint and statements that load offline. The team "
          "rebuilt the old web bank's back office and moved two million customers over a "
          "single weekend without downtime.\nIt won a national design award in its first year."_qs;
    // The prefix matters: draw() goes by it to make a square logo instead of a wide screenshot.
    made.featuredImage = u"logo-"_qs + id;
    made.galleryScreenshot = shots;
    made.galleryVideo = u"https://example.com/video.mp4"_qs;
    return made;
}

// The wait keeps the event loop running, so that pictures queued by DrawnImages::load() arrive and
// are painted before the grab.
void save(QWidget *widget, const QString &folder, const QString &name)
{
    QTest::qWait(50);
    widget->grab().save(QDir(folder).filePath(name + u".png"_qs));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Fonts come first, before the theme is applied and before draw() asks it for one.
    Theme::loadFonts();
    Theme::apply();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);

    const QList<Project> projects = {
        project(u"a"_qs, u"northwind mobile bank"_qs, u"Northwind Savings"_qs,
            { u"shot one"_qs, u"shot two"_qs }),
        project(u"b"_qs, u"Harbour freight tracker"_qs, u"Harbour Logistics"_qs, { u"slow"_qs }),
        project(u"c"_qs, u"Clinic booking"_qs, u"Meadow Health"_qs, { u"clinic"_qs }),
    };
    auto images = std::make_shared<DrawnImages>();

    // Declared before the store, so the folder is removed only after the store is gone.
    QTemporaryDir home;
    KeyValueStore store(home.path());
    auto service = std::make_shared<PitchListStoreService>(*store.openBox(u"pitchlists"_qs));
    auto book = std::make_shared<PitchListBook>(service, [] { return u"ana@example.com"_qs; });
    book->create(u"Bank meeting, Tuesday"_qs, projects);
    // This project is put into the second list but not into the projects the context hands out, so
    // the page finds no match and shows the entry as gone. Row 1 is selected below to capture
    // that.
    Project gone = project(u"z"_qs, u"Old intranet"_qs, u"Someone"_qs, {});
    const QString second = book->create(u"Health prospects"_qs, { projects[2], gone });
    Q_UNUSED(second);

    PresenterContext context;
    context.book = book;
    context.allProjects = [projects] { return projects; };
    context.shownProjects = [projects] { return projects; };
    context.makeLink = [](const QStringList &, int) {};
    context.images = images;

    // Shared by the windows of both sizes, which hold a plain pointer to it, so it has to outlive
    // them.
    SlideImages slideImages(images, QSize(1920, 1080));
    for (const QSize size : { QSize(1024, 768), QSize(1920, 1080) }) {
        const QString suffix = u"-%1x%2"_qs.arg(size.width()).arg(size.height());
        PitchListsPage page(context);
        page.resize(size);
        page.show();
        save(&page, folder, u"pitch-lists"_qs + suffix);
        page.listView()->setCurrentRow(1);
        save(&page, folder, u"pitch-lists-gone"_qs + suffix);
        page.hide();

        const Deck deck = buildDeck(projects, { true, true });
        AudienceWindow audience(&slideImages);
        audience.resize(size);
        audience.show();
        // Index 0 opens the first project with a screenshot, 1 is its second screenshot, 3 opens a
        // project whose picture never arrives and 4 is that project's video. File names count from
        // 1, so these become slide-1, slide-2, slide-4 and slide-5.
        for (int i : { 0, 1, 3, 4 }) {
            audience.view()->setSlide(deck.slides.at(i), deck.options);
            // Asks for the slide's pictures before save(), whose wait gives them time to arrive.
            slideImages.image(deck.slides.at(i).picture);
            slideImages.image(deck.slides.at(i).project.featuredImage);
            save(&audience, folder, u"slide-%1"_qs.arg(i + 1) + suffix);
        }
        audience.hide();

        PresenterConsole console(&slideImages);
        console.resize(size);
        console.show();
        // Shows two neighbouring slides, the second screenshot now and the video next, as a
        // running show would.
        console.currentView()->setSlide(deck.slides.at(1), deck.options);
        console.nextView()->setSlide(deck.slides.at(2), deck.options);
        console.setPosition(
            u"Slide 2 of 8"_qs, u"Project 1 of 3: Northwind mobile bank"_qs, u"5"_qs);
        save(&console, folder, u"console"_qs + suffix);
    }
    return 0;
}
