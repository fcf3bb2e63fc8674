// The screenshots of a details page at real sizes: ten 5000 x 5000 photos (small JPEGs on
// the wire) served from a local HTTP server through the application's image loader.
//
// CarouselMemory: the carousel at 1920 x 1080 turns through every page, as its autoplay
// does; ViewerMemory: the full-screen viewer does the same. The figure is the resident
// memory they add to the same widget without screenshots (goal: under 200 MB each).
#include "feature/portfolio/presentation/details/full_photo_page.h"
#include "feature/portfolio/presentation/details/image_page_view.h"
#include "feature/portfolio/presentation/details/paged_image_view.h"
#include "media/image_source.h"
#include "widgets/network_image/image_loader.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vellora;

namespace {

constexpr int screenshotCount = 10;
const QSize windowSize(1920, 1080);

// The kernel gives the figure in kB: a line with "204800 kB" yields 200. The result is 0 where the
// file or the field is not there.
double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// One large photo, served under as many addresses as asked for.
class PhotoServer
{
public:
    // The photo is encoded once, before any measurement, and only the JPEG is kept. Its decoded
    // form, 5000 x 5000 x 4 bytes or about 100 MB, is released when the constructor returns.
    PhotoServer()
    {
        QImage photo(5000, 5000, QImage::Format_RGB32);
        QPainter painter(&photo);
        QLinearGradient gradient(0, 0, 5000, 5000);
        gradient.setColorAt(0, Qt::darkBlue);
        gradient.setColorAt(1, Qt::darkCyan);
        painter.fillRect(photo.rect(), gradient);
        painter.end();
        QBuffer buffer(&m_jpeg);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, "JPEG", 80);
        // Port 0 lets the system pick a free port, which addresses() reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The requested path is not looked at: each address gets the same bytes.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: "
                        + QByteArray::number(m_jpeg.size()) + "\r\nConnection: close\r\n\r\n"
                        + m_jpeg);
                    // Closes only after the pending bytes have been written, so the photo still
                    // goes out whole.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // Different addresses make the loader see different images although the bytes are equal: the
    // tag "0" gives 0-0.jpg to 0-9.jpg.
    QStringList addresses(const QString &tag) const
    {
        QStringList result;
        for (int i = 0; i < screenshotCount; ++i)
            result.append(QStringLiteral("http://127.0.0.1:%1/%2-%3.jpg")
                              .arg(m_server.serverPort())
                              .arg(tag)
                              .arg(i));
        return result;
    }
    qint64 bytesOnTheWire() const { return m_jpeg.size(); }

private:
    QByteArray m_jpeg;
    QTcpServer m_server;
};

PhotoServer *photos = nullptr;

// The server lives on this same thread, so the wait has to keep the event loop running; a blocking
// wait would stop the answers it waits for. After the timeout it returns without a sign, and the
// caller carries on.
void waitFor(const std::function<bool()> &done, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Turns every page of the paged view, waiting at each for its picture and drawing it.
void turnThrough(QWidget &window, PagedImageView &pages)
{
    for (int page = 0; page < pages.count(); ++page) {
        pages.jumpTo(page);
        // Any state but Loading ends the wait, so a page that failed does not hold up the run.
        waitFor([&] { return pages.pageState(page) != PagedImageView::PageState::Loading; });
        window.grab();
    }
}

// Calls make twice per run, first without screenshots and then with them, and reports the
// difference in resident memory: 150 MB before and 290 MB after gives 140.
template<typename Make> void measure(benchmark::State &state, Make make, const char *label)
{
    // Declared before the loader so that the folder is removed only after this function has let go
    // of the loader.
    QTemporaryDir cache;
    auto loader = std::make_shared<ImageLoader>(ImageLoader::Options { cache.path() });
    const auto source = imageSourceFor(loader);
    int run = 0;
    for (auto _ : state) {
        // A new tag per run gives new addresses, so a later run downloads again instead of finding
        // the pictures of the one before in the shared loader.
        const QString tag = QString::number(run++);
        double without = 0;
        {
            auto empty = make(QStringList(), source);
            empty->resize(windowSize);
            empty->show();
            empty->grab();
            // Read while the empty widget is still alive, so that its own memory counts as part of
            // the baseline; it is gone before the real one is made.
            without = residentMegabytes();
        }
        auto window = make(photos->addresses(tag), source);
        window->resize(windowSize);
        window->show();
        // The window must contain a PagedImageView, as the pointer is used unchecked.
        turnThrough(*window, *window->template findChild<PagedImageView *>());
        // Read before the window is destroyed, while it still holds its pages.
        state.counters["added_mb"] = residentMegabytes() - without;
        state.counters["pages_held"]
            = window->template findChild<PagedImageView *>()->heldPageCount();
    }
    state.counters["wire_kb_each"] = photos->bytesOnTheWire() / 1024.0;
    state.counters["goal_added_mb"] = 200;
    state.SetLabel(label);
}

void BM_CarouselMemory(benchmark::State &state)
{
    measure(
        state,
        [](const QStringList &images, std::shared_ptr<ImageSource> source) {
            return std::make_unique<ImagePageView>(images, nullptr, source, 3'600'000);
        },
        "details: carousel, ten 5000x5000 screenshots, memory added");
}

void BM_ViewerMemory(benchmark::State &state)
{
    measure(
        state,
        [](const QStringList &images, std::shared_ptr<ImageSource> source) {
            return std::make_unique<FullPhotoPage>(images, 0, nullptr, source);
        },
        "details: photo viewer, ten 5000x5000 screenshots, memory added");
}

} // namespace

// One run is enough for a memory figure; without a fixed count the library would repeat it to get
// a steady time. Both benchmarks share the process, but each takes its own baseline, so what the
// first leaves behind is not charged to the second.
BENCHMARK(BM_CarouselMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ViewerMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    // The platform is chosen when the QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    // Created after the application and destroyed before it; the benchmarks reach it through
    // photos, which must be set before they run.
    PhotoServer server;
    photos = &server;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
