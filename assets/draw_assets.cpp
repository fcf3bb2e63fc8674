// Draws the client's bundled images. Build and run once when they change:
//   g++ -std=c++17 -fPIC draw_assets.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_assets
//   QT_QPA_PLATFORM=offscreen /tmp/draw_assets <repo>/assets
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor ink(0x1B, 0x1D, 0x2A);
const QColor blue(0x4C, 0x7D, 0xF0);
const QColor violet(0x8A, 0x5C, 0xF6);

// The fill is needed because QImage leaves new pixels uninitialised; whatever the callers don't
// paint stays transparent in the saved PNG.
QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Every length is a fraction of the box's width, so the mark keeps its look at any size: u is 24
// in the 240-pixel box of the logo and 14.4 in the 144-pixel box of the wordmark. The box is
// expected to be square. The painter is left with the thick white pen of the V and no brush, so a
// caller that goes on drawing sets its own.
void drawMark(QPainter &p, const QRectF &box)
{
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, blue);
    gradient.setColorAt(1, violet);
    QPainterPath tile;
    tile.addRoundedRect(box, box.width() * 0.22, box.width() * 0.22);
    p.fillPath(tile, gradient);
    // Three stacked cards, the portfolio, with a V cut through them.
    const double u = box.width() / 10;
    // Without this the painter's current pen would outline the translucent cards.
    p.setPen(Qt::NoPen);
    // The upper card is narrower and fainter (alpha 70 against 120), so it seems to lie further
    // back. Both are centred on 5.0 u: 2.2 + 5.6 / 2 and 1.8 + 6.4 / 2.
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawRoundedRect(
        QRectF(box.left() + 2.2 * u, box.top() + 2.0 * u, 5.6 * u, 1.2 * u), u * 0.3, u * 0.3);
    p.setBrush(QColor(255, 255, 255, 120));
    p.drawRoundedRect(
        QRectF(box.left() + 1.8 * u, box.top() + 3.0 * u, 6.4 * u, 1.2 * u), u * 0.3, u * 0.3);
    QPainterPath v;
    v.moveTo(box.left() + 2.6 * u, box.top() + 4.4 * u);
    v.lineTo(box.left() + 5.0 * u, box.top() + 8.2 * u);
    v.lineTo(box.left() + 7.4 * u, box.top() + 4.4 * u);
    // An open path is still filled as if it were closed, so a brush left set here would turn the V
    // into a solid triangle.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 1.1 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(v);
}

QImage appLogo()
{
    QImage image = canvas(256, 256);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawMark(p, QRectF(8, 8, 240, 240));
    return image;
}

QImage wordmark()
{
    QImage image = canvas(640, 160);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The mark ends at x = 152; the text box starts 24 pixels further on and takes the rest of the
    // width, 176 + 464 = 640.
    drawMark(p, QRectF(8, 8, 144, 144));
    QFont f(QStringLiteral("DejaVu Sans"));
    // A size in pixels keeps the text in proportion to the fixed canvas, whatever the screen's
    // DPI.
    f.setPixelSize(88);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(
        QRectF(176, 0, 464, 160), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Vellora"));
    return image;
}

QImage badge(const QString &small, const QString &large, bool triangle)
{
    QImage image = canvas(360, 108);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xA6, 0xA6, 0xA6), 3));
    p.setBrush(Qt::black);
    // The 3-pixel outline is centred on the edge of this rectangle, so it reaches 1.5 pixels
    // outwards; the inset of 2 keeps it from being cut off at the canvas border.
    p.drawRoundedRect(QRectF(2, 2, 356, 104), 18, 18);
    p.setPen(Qt::NoPen);
    if (triangle) {
        QPainterPath play;
        play.moveTo(30, 24);
        play.lineTo(86, 54);
        play.lineTo(30, 84);
        play.closeSubpath();
        QLinearGradient g(30, 24, 86, 84);
        g.setColorAt(0, QColor(0x34, 0xA8, 0x53));
        g.setColorAt(0.5, QColor(0xFB, 0xBC, 0x04));
        g.setColorAt(1, QColor(0xEA, 0x43, 0x35));
        p.fillPath(play, g);
    } else {
        // A shopping bag.
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(30, 38, 52, 48), 6, 6);
        p.setPen(QPen(Qt::white, 5));
        p.setBrush(Qt::NoBrush);
        // Angles count in sixteenths of a degree, so this is the upper half of the ellipse. Its
        // centre lies at y = 22 + 32 / 2 = 38, the top edge of the bag, where both ends of the
        // handle meet it.
        p.drawArc(QRectF(42, 22, 28, 32), 0, 180 * 16);
    }
    // Sets the pen for both branches: the triangle leaves none, with which no text would be drawn.
    p.setPen(Qt::white);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(20);
    p.setFont(f);
    p.drawText(QRectF(104, 16, 250, 30), Qt::AlignLeft | Qt::AlignVCenter, small);
    f.setPixelSize(40);
    f.setBold(true);
    // The painter holds its own copy of the font, so the larger size and the bold weight take
    // effect only once it is set again.
    p.setFont(f);
    p.drawText(QRectF(104, 44, 250, 50), Qt::AlignLeft | Qt::AlignVCenter, large);
    return image;
}

QImage logout()
{
    QImage image = canvas(204, 204);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFD, 0xEC, 0xEC));
    p.drawEllipse(QRectF(2, 2, 200, 200));
    // A door frame and an arrow leaving it.
    p.setPen(QPen(QColor(0xD3, 0x2F, 0x2F), 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath door;
    // The path runs round the left side and stays open on the right between y = 58 and y = 146.
    // The arrow passes through the middle of that gap, at y = 102.
    door.moveTo(112, 58);
    door.lineTo(112, 46);
    door.lineTo(56, 46);
    door.lineTo(56, 158);
    door.lineTo(112, 158);
    door.lineTo(112, 146);
    p.drawPath(door);
    p.drawLine(QPointF(88, 102), QPointF(156, 102));
    QPainterPath head;
    head.moveTo(134, 78);
    head.lineTo(158, 102);
    head.lineTo(134, 126);
    p.drawPath(head);
    return image;
}

QImage check()
{
    QImage image = canvas(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath mark;
    mark.moveTo(7, 17);
    mark.lineTo(13, 23);
    mark.lineTo(25, 9);
    p.drawPath(mark);
    return image;
}

} // namespace

// The arrow of a drop-down list drawn by a style sheet (the Links page's expiry list),
// white, at twice the size it shows.
QImage chevronDown()
{
    QImage image = canvas(24, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // As a polyline the shape stays open at the top; the points keep 4 pixels from the edges, room
    // for the round pen ends.
    const QPointF points[] = { { 4, 4 }, { 12, 12 }, { 20, 4 } };
    p.drawPolyline(points, 3);
    return image;
}

int main(int argc, char **argv)
{
    // Fonts need a QGuiApplication, so it has to exist before the first text is drawn.
    QGuiApplication app(argc, argv);
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // The chain stops at the first save that fails: later images are not even drawn, earlier ones
    // stay written, and the exit code is 1. The folders icons and images must already exist under
    // root, since saving does not create them.
    const bool ok = appLogo().save(root + QStringLiteral("/icons/app-logo.png"))
        && wordmark().save(root + QStringLiteral("/images/logo.png"))
        && badge(QStringLiteral("Download on the"), QStringLiteral("App Store"), false)
               .save(root + QStringLiteral("/images/app_store.png"))
        && badge(QStringLiteral("GET IT ON"), QStringLiteral("Play Store"), true)
               .save(root + QStringLiteral("/images/play_store.png"))
        && logout().save(root + QStringLiteral("/images/logout.png"))
        && check().save(root + QStringLiteral("/images/check.png"))
        && chevronDown().save(root + QStringLiteral("/icons/chevron-down.png"));
    return ok ? 0 : 1;
}
