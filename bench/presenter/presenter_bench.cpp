// Stepping through a presentation at 1920 x 1080 with every picture on this machine (as
// the offline pack serves them): the time from a Page Down to the next slide fully drawn.
// Between two key presses the event loop runs until it is idle, as it does while the
// presenter talks; that is when the slides around the current one are fitted ahead.
// Goal: under one 60 Hz frame (16.7 ms).
#include "feature/presenter/presenter_session.h"
#include "feature/presenter/presenter_windows.h"
#include "feature/presenter/screen_source.h"
#include "feature/presenter/slide_view.h"
#include "media/image_source.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>

using namespace vellora;

namespace {

const QRect screenRect(0, 0, 1920, 1080);

// Pictures already on this machine: each answer comes on the next turn of the event loop,
// never from the network.
class LocalImages final : public ImageSource
{
public:
    Ticket load(const QString &address, QObject *context, Callback callback) override
    {
        QImage image = m_images.value(address);
        if (image.isNull()) {
            image = QImage(address.startsWith(u"logo") ? QSize(512, 512) : QSize(2400, 1500),
                QImage::Format_RGB32);
            QPainter painter(&image);
            QLinearGradient gradient(0, 0, image.width(), image.height());
            gradient.setColorAt(0, QColor::fromHsv(int(qHash(address) % 360), 160, 220));
            gradient.setColorAt(1, Qt::black);
            painter.fillRect(image.rect(), gradient);
            m_images.insert(address, image);
        }
        QTimer::singleShot(0, context, [image, callback] { callback(image); });
        return ++m_next;
    }
    void cancel(Ticket) override { }

private:
    QHash<QString, QImage> m_images;
    Ticket m_next = 0;
};

class OneScreen final : public ScreenSource
{
public:
    QList<PresenterScreen> screens() const override
    {
        return { { u"bench"_qs, screenRect, nullptr } };
    }
    bool showsFullScreen() const override { return false; }
};

QList<Project> projects(int count)
{
    QList<Project> made;
    for (int i = 0; i < count; ++i) {
        Project project;
        project.uniqueId = QString::number(i);
        project.projectName = u"Project number %1"_qs.arg(i);
        project.clientName = u"Client %1"_qs.arg(i);
        project.domain = u"Banking, Finance"_qs;
        project.category = u"iOS, Android"_qs;
        project.description
            = QString(u"A sentence about what was built and for whom. "_qs).repeated(12);
        project.featuredImage = u"logo-%1"_qs.arg(i);
        for (int s = 0; s < 3; ++s)
            project.galleryScreenshot.append(u"shot-%1-%2"_qs.arg(i).arg(s));
        made.append(project);
    }
    return made;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void BM_KeyToNextSlideDrawn(benchmark::State &state)
{
    QWidget origin;
    origin.setGeometry(screenRect);
    auto *session = new PresenterSession(buildDeck(projects(40)), std::make_shared<LocalImages>(),
        std::make_shared<OneScreen>(), &origin);
    session->start();
    AudienceWindow *window = session->audience();
    settle();
    window->view()->repaint();
    settle();
    double totalMs = 0;
    qint64 steps = 0;
    for (auto _ : state) {
        if (session->current() + 1 >= session->deck().slides.size()) {
            state.PauseTiming();
            session->goTo(0);
            settle();
            state.ResumeTiming();
        }
        QElapsedTimer timer;
        timer.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(window, &press);
        window->view()->repaint();
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000.0);
        totalMs += ms;
        ++steps;
        if (!window->view()->isComplete())
            state.SkipWithError("a slide was drawn before its pictures were here");
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
    const double perStep = steps ? totalMs / double(steps) : 0;
    state.counters["real_ms"] = perStep;
    state.counters["goal_real_ms"] = 1000.0 / 60.0;
    state.SetLabel("presenter: Page Down to the next slide drawn, 1920x1080, pictures on disk");
    session->leave();
    settle();
}
BENCHMARK(BM_KeyToNextSlideDrawn)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
