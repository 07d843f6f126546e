// SPDX-License-Identifier: MIT
// Draws the program's icons and writes them, with the resource list, into one folder.
// Toolbar icons are drawn on a 32 x 32 grid with strokes thick enough to survive the
// scaling to 16 x 16; the LCD symbols are drawn at 16 x 16 because the panel scales them
// with a nearest-neighbour transformation, which would break finer artwork.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QtMath>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QColor ink(40, 44, 52);
const QColor blue(30, 110, 200);
const QColor green(30, 150, 60);
const QColor red(210, 40, 40);
const QColor orange(235, 140, 20);
const QColor yellow(250, 205, 40);
const QColor grey(150, 155, 165);

QPen pen(const QColor& c, qreal w)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void letterTile(QPainter& p, const QColor& fill, const QString& text, int pixelSize)
{
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(pixelSize);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, text);
}

void redCross(QPainter& p, const QRectF& r)
{
    p.setPen(pen(Qt::white, 6));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
    p.setPen(pen(red, 3.5));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

// One half of a plug: a body with two pins pointing right.
void plugHalf(QPainter& p, qreal x, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(x, 9, 9, 14), 2, 2);
    p.drawRect(QRectF(x + 9, 11, 4, 3));
    p.drawRect(QRectF(x + 9, 18, 4, 3));
}

// One half of a socket: a body open to the left.
void socketHalf(QPainter& p, qreal x, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(x, 9, 9, 14), 2, 2);
}

void drawConnect(QPainter& p)
{
    p.setPen(pen(ink, 3));
    p.drawLine(QPointF(1, 16), QPointF(5, 16));
    p.drawLine(QPointF(27, 16), QPointF(31, 16));
    plugHalf(p, 4, green);
    socketHalf(p, 17, green);
}

void drawDisconnect(QPainter& p)
{
    p.setPen(pen(ink, 3));
    p.drawLine(QPointF(0, 16), QPointF(2, 16));
    p.drawLine(QPointF(29, 16), QPointF(32, 16));
    plugHalf(p, 1, grey);
    socketHalf(p, 21, grey);
    p.setPen(pen(red, 2.5));
    p.drawLine(QPointF(17, 5), QPointF(15, 11));
    p.drawLine(QPointF(17, 27), QPointF(15, 21));
}

// A window frame with its title bar.
void windowFrame(QPainter& p, const QRectF& r, const QColor& bar)
{
    p.setPen(pen(ink, 2));
    p.setBrush(Qt::white);
    p.drawRect(r);
    p.setPen(Qt::NoPen);
    p.setBrush(bar);
    p.drawRect(QRectF(r.left() + 1, r.top() + 1, r.width() - 2, 5));
}

// Another window in front of one, with a plus: one more window.
void drawNewWindow(QPainter& p)
{
    windowFrame(p, QRectF(2, 3, 19, 15), grey);
    windowFrame(p, QRectF(9, 10, 20, 17), blue);
    p.setPen(pen(Qt::white, 7));
    p.drawLine(QPointF(24, 19), QPointF(24, 29));
    p.drawLine(QPointF(19, 24), QPointF(29, 24));
    p.setPen(pen(green, 3.5));
    p.drawLine(QPointF(24, 19), QPointF(24, 29));
    p.drawLine(QPointF(19, 24), QPointF(29, 24));
}

void drawOptions(QPainter& p)
{
    QPainterPath gear;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal a0 = (i - 0.5) * M_PI / teeth;
        const qreal a1 = (i + 0.5) * M_PI / teeth;
        const qreal r = (i % 2 == 0) ? 14.5 : 10.5;
        const QPointF p0(16 + r * qCos(a0), 16 + r * qSin(a0));
        const QPointF p1(16 + r * qCos(a1), 16 + r * qSin(a1));
        if (i == 0)
            gear.moveTo(p0);
        else
            gear.lineTo(p0);
        gear.lineTo(p1);
    }
    gear.closeSubpath();
    gear.addEllipse(QPointF(16, 16), 4.5, 4.5);
    gear.setFillRule(Qt::OddEvenFill);
    p.setPen(pen(ink.darker(120), 1));
    p.setBrush(grey.darker(115));
    p.drawPath(gear);
}

void drawHelp(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawEllipse(QRectF(2, 2, 28, 28));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(24);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 1, 32, 32), Qt::AlignCenter, QStringLiteral("?"));
}

void drawExit(QPainter& p)
{
    // A door frame with an arrow leaving it.
    p.setPen(pen(ink, 3));
    p.setBrush(QColor(205, 170, 120));
    p.drawRect(QRectF(4, 3, 14, 26));
    p.setPen(pen(red, 3.5));
    p.drawLine(QPointF(12, 16), QPointF(29, 16));
    p.drawLine(QPointF(23, 10), QPointF(29, 16));
    p.drawLine(QPointF(23, 22), QPointF(29, 16));
}

void drawSelect(QPainter& p)
{
    // Two arrows chasing each other: step through the functions.
    p.setPen(pen(blue, 3.5));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(5, 5, 22, 22), 30 * 16, 150 * 16);
    p.drawArc(QRectF(5, 5, 22, 22), 210 * 16, 150 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    QPolygonF a;
    a << QPointF(21, 3) << QPointF(30, 10) << QPointF(20, 14);
    p.drawPolygon(a);
    QPolygonF b;
    b << QPointF(11, 29) << QPointF(2, 22) << QPointF(12, 18);
    p.drawPolygon(b);
}

void drawRangeManual(QPainter& p)
{
    letterTile(p, orange, QStringLiteral("M"), 22);
}

void drawRangeAuto(QPainter& p)
{
    letterTile(p, green, QStringLiteral("A"), 22);
}

void drawRel(QPainter& p)
{
    QPolygonF delta;
    delta << QPointF(16, 3) << QPointF(30, 28) << QPointF(2, 28);
    p.setPen(pen(blue, 4));
    p.setBrush(QColor(200, 225, 250));
    p.drawPolygon(delta);
}

void drawFreq(QPainter& p)
{
    // A square wave: frequency and duty cycle.
    QPolygonF wave;
    wave << QPointF(2, 24) << QPointF(8, 24) << QPointF(8, 8) << QPointF(16, 8) << QPointF(16, 24)
         << QPointF(22, 24) << QPointF(22, 8) << QPointF(30, 8);
    p.setPen(pen(Qt::white, 6.5));
    p.drawPolyline(wave);
    p.setPen(pen(QColor(130, 60, 190), 3.5));
    p.drawPolyline(wave);
}

void drawHold(QPainter& p)
{
    letterTile(p, red, QStringLiteral("H"), 22);
}

void drawLight(QPainter& p)
{
    // A light bulb.
    p.setPen(pen(orange.darker(130), 2));
    p.setBrush(yellow);
    p.drawEllipse(QRectF(7, 2, 18, 18));
    p.setPen(Qt::NoPen);
    p.setBrush(yellow);
    p.drawRect(QRectF(12, 17, 8, 5));
    p.setBrush(grey.darker(120));
    p.drawRoundedRect(QRectF(11, 22, 10, 3), 1, 1);
    p.drawRoundedRect(QRectF(12, 26, 8, 3), 1, 1);
}

// A signal with one tall spike, the shape a peak-hold catches, and the bar that holds its top.
QPolygonF spike()
{
    QPolygonF s;
    s << QPointF(2, 26) << QPointF(7, 24) << QPointF(10, 27) << QPointF(14, 6) << QPointF(18, 27)
      << QPointF(22, 23) << QPointF(30, 25);
    return s;
}

void drawPeak(QPainter& p)
{
    p.setPen(pen(orange, 3));
    p.drawLine(QPointF(4, 4), QPointF(24, 4));
    p.setPen(pen(blue, 3.5));
    p.drawPolyline(spike());
}

void drawExitPeak(QPainter& p)
{
    p.setPen(pen(grey, 3));
    p.drawLine(QPointF(4, 4), QPointF(14, 4));
    p.setPen(pen(grey, 3.5));
    p.drawPolyline(spike());
    redCross(p, QRectF(19, 2, 10, 10));
}

// Arrows up and down: max/min recording.
void maxMinArrows(QPainter& p, const QColor& up, const QColor& down)
{
    p.setPen(Qt::NoPen);
    p.setBrush(up);
    QPolygonF a;
    a << QPointF(10, 2) << QPointF(18, 12) << QPointF(13, 12) << QPointF(13, 20) << QPointF(7, 20)
      << QPointF(7, 12) << QPointF(2, 12);
    p.drawPolygon(a);
    p.setBrush(down);
    QPolygonF b;
    b << QPointF(22, 30) << QPointF(30, 20) << QPointF(25, 20) << QPointF(25, 12) << QPointF(19, 12)
      << QPointF(19, 20) << QPointF(14, 20);
    p.drawPolygon(b);
}

void drawMax(QPainter& p)
{
    maxMinArrows(p, red, blue);
}

void drawExitMax(QPainter& p)
{
    maxMinArrows(p, grey, grey);
    redCross(p, QRectF(17, 3, 12, 12));
}

void drawDelete(QPainter& p)
{
    // A waste bin.
    p.setPen(pen(ink, 2));
    p.setBrush(QColor(225, 90, 80));
    QPolygonF bin;
    bin << QPointF(7, 9) << QPointF(25, 9) << QPointF(23, 30) << QPointF(9, 30);
    p.drawPolygon(bin);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(4, 5, 24, 4), 1, 1);
    p.drawRect(QRectF(13, 2, 6, 3));
    p.setPen(pen(Qt::white, 2));
    p.drawLine(QPointF(13, 13), QPointF(13, 26));
    p.drawLine(QPointF(19, 13), QPointF(19, 26));
}

void drawPrint(QPainter& p)
{
    p.setPen(pen(ink, 1.5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9, 2, 14, 10));
    p.setBrush(grey);
    p.drawRoundedRect(QRectF(2, 11, 28, 12), 2, 2);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(8, 19, 16, 11));
    p.setPen(pen(ink, 1.5));
    p.drawLine(QPointF(11, 23), QPointF(21, 23));
    p.drawLine(QPointF(11, 26), QPointF(19, 26));
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    p.drawEllipse(QRectF(24, 14, 3, 3));
}

void drawSave(QPainter& p)
{
    // A spreadsheet with an arrow leaving it: export.
    p.setPen(pen(green.darker(130), 2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2, 3, 20, 26));
    p.setPen(pen(green, 1.5));
    for (int y = 10; y < 29; y += 6)
        p.drawLine(QPointF(3, y), QPointF(21, y));
    p.drawLine(QPointF(9, 4), QPointF(9, 28));
    p.drawLine(QPointF(15, 4), QPointF(15, 28));
    p.setPen(pen(Qt::white, 7));
    p.drawLine(QPointF(15, 21), QPointF(28, 21));
    p.setPen(pen(blue, 3.5));
    p.drawLine(QPointF(15, 21), QPointF(28, 21));
    p.drawLine(QPointF(23, 16), QPointF(28, 21));
    p.drawLine(QPointF(23, 26), QPointF(28, 21));
}

void drawPicture(QPainter& p)
{
    p.setPen(pen(ink, 2));
    p.setBrush(QColor(180, 215, 245));
    p.drawRect(QRectF(2, 5, 28, 22));
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    QPolygonF hills;
    hills << QPointF(3, 26) << QPointF(12, 13) << QPointF(18, 20) << QPointF(22, 16) << QPointF(29, 26);
    p.drawPolygon(hills);
    p.setBrush(orange);
    p.drawEllipse(QRectF(21, 8, 6, 6));
}

// One seven-segment digit "8" in a 8 x 14 box at (x, y).
void sevenSegment(QPainter& p, qreal x, qreal y)
{
    p.drawLine(QPointF(x + 1, y), QPointF(x + 7, y));
    p.drawLine(QPointF(x + 1, y + 7), QPointF(x + 7, y + 7));
    p.drawLine(QPointF(x + 1, y + 14), QPointF(x + 7, y + 14));
    p.drawLine(QPointF(x, y + 1), QPointF(x, y + 6));
    p.drawLine(QPointF(x + 8, y + 1), QPointF(x + 8, y + 6));
    p.drawLine(QPointF(x, y + 8), QPointF(x, y + 13));
    p.drawLine(QPointF(x + 8, y + 8), QPointF(x + 8, y + 13));
}

void drawNumber(QPainter& p)
{
    p.setPen(pen(ink, 1.5));
    p.setBrush(QColor(200, 220, 190));
    p.drawRoundedRect(QRectF(1, 5, 30, 22), 3, 3);
    p.setPen(pen(ink, 2.2));
    sevenSegment(p, 5, 9);
    sevenSegment(p, 18, 9);
}

void drawText(QPainter& p)
{
    // A record table: a header row above lines of entries.
    p.setPen(pen(ink, 1.5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3, 3, 26, 26));
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawRect(QRectF(4, 4, 25, 6));
    p.setPen(pen(ink, 2));
    for (int y = 15; y <= 25; y += 5) {
        p.drawLine(QPointF(7, y), QPointF(10, y));
        p.drawLine(QPointF(14, y), QPointF(25, y));
    }
}

void drawQuxian(QPainter& p)
{
    // A trend curve over two axes.
    p.setPen(pen(ink, 2.5));
    p.drawLine(QPointF(3, 3), QPointF(3, 29));
    p.drawLine(QPointF(3, 29), QPointF(30, 29));
    QPainterPath curve;
    curve.moveTo(5, 22);
    curve.cubicTo(11, 2, 16, 28, 22, 14);
    curve.cubicTo(25, 8, 27, 8, 30, 6);
    p.setPen(pen(QColor(250, 150, 0), 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(curve);
}

// LCD symbols, drawn at 16 x 16 in the display's dark ink.
void drawBattery(QPainter& p)
{
    p.setPen(QPen(Qt::black, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1.5, 4.5, 11, 7));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRect(QRectF(13, 6.5, 2, 3));
    p.setBrush(red);
    p.drawRect(QRectF(3, 6, 2.5, 4));
}

void drawContinuity(QPainter& p)
{
    // A loudspeaker with sound waves: the beeper of the continuity test.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    QPolygonF speaker;
    speaker << QPointF(1, 6) << QPointF(4, 6) << QPointF(8, 2) << QPointF(8, 14) << QPointF(4, 10)
            << QPointF(1, 10);
    p.drawPolygon(speaker);
    p.setPen(QPen(Qt::black, 1.4, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(5, 4.5, 6, 7), -60 * 16, 120 * 16);
    p.drawArc(QRectF(4, 1.5, 10, 13), -60 * 16, 120 * 16);
}

void drawDiode(QPainter& p)
{
    p.setPen(QPen(Qt::black, 1.4));
    p.drawLine(QPointF(0, 8), QPointF(16, 8));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    QPolygonF tri;
    tri << QPointF(4, 3) << QPointF(11, 8) << QPointF(4, 13);
    p.drawPolygon(tri);
    p.drawRect(QRectF(11, 3, 1.8, 10));
}

void drawApp(QPainter& p, int size)
{
    // A handheld meter: yellow body, display, dial and probe sockets.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(pen(ink, 1.5));
    p.setBrush(QColor(245, 190, 30));
    p.drawRoundedRect(QRectF(5, 1, 22, 30), 4, 4);
    p.setBrush(QColor(190, 215, 180));
    p.drawRect(QRectF(8, 4, 16, 9));
    p.setPen(pen(ink, 1.6));
    sevenSegment(p, 9.5, 5.5);
    p.setPen(pen(ink, 1.5));
    p.setBrush(grey);
    p.drawEllipse(QRectF(11, 15, 10, 10));
    p.setPen(pen(ink, 2));
    p.drawLine(QPointF(16, 20), QPointF(19, 17));
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    p.drawEllipse(QRectF(9, 26.5, 3, 3));
    p.setBrush(ink);
    p.drawEllipse(QRectF(20, 26.5, 3, 3));
}

struct Icon
{
    const char* name;
    int size;
    std::function<void(QPainter&)> draw;
};

bool render(const QString& dir, const Icon& icon)
{
    QImage image(icon.size, icon.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        icon.draw(p);
    }
    const QString file = dir + QLatin1Char('/') + QLatin1String(icon.name);
    QImageWriter writer(file);
    if (!writer.write(image)) {
        std::fprintf(stderr, "iconforge: %s: %s\n", qPrintable(file), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // The desktop entry's icon: the application icon drawn at the size the icon theme asks for,
    // as PNG, which desktops take where they do not take ICO.
    if (argc == 4 && QLatin1String(argv[1]) == QLatin1String("--app-icon")) {
        const int size = QString::fromLocal8Bit(argv[2]).toInt();
        if (size < 16 || size > 1024) {
            std::fprintf(stderr, "iconforge: bad icon size %s\n", argv[2]);
            return 2;
        }
        const QFileInfo file(QString::fromLocal8Bit(argv[3]));
        QDir().mkpath(file.absolutePath());
        const QByteArray name = file.fileName().toLocal8Bit();
        return render(file.absolutePath(), {name.constData(), size, [size](QPainter& p) { drawApp(p, size); }}) ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: iconforge OUTPUT_DIR | iconforge --app-icon SIZE FILE\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);

    const std::vector<Icon> icons = {
        {"connect.png", 32, drawConnect},
        {"disconnect.png", 32, drawDisconnect},
        {"newwindow.png", 32, drawNewWindow},
        {"options.png", 32, drawOptions},
        {"help.png", 32, drawHelp},
        {"exit.png", 32, drawExit},
        {"select.png", 32, drawSelect},
        {"manual.png", 32, drawRangeManual},
        {"auto.png", 32, drawRangeAuto},
        {"rel.png", 32, drawRel},
        {"freq.png", 32, drawFreq},
        {"hold.png", 32, drawHold},
        {"light.png", 32, drawLight},
        {"peak.png", 32, drawPeak},
        {"exit2.png", 32, drawExitPeak},
        {"max.png", 32, drawMax},
        {"exit3.png", 32, drawExitMax},
        {"delete.png", 32, drawDelete},
        {"print.png", 32, drawPrint},
        {"save.png", 32, drawSave},
        {"picture.png", 32, drawPicture},
        {"number.png", 32, drawNumber},
        {"text.png", 32, drawText},
        {"quxian.png", 32, drawQuxian},
        {"xudianchi.png", 16, drawBattery},
        {"sc.png", 16, drawContinuity},
        {"diode2.png", 16, drawDiode},
        {"app2.ico", 48, [](QPainter& p) { drawApp(p, 48); }},
    };

    QFile qrc(dir + QStringLiteral("/image.qrc"));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Text))
        return 1;
    QTextStream out(&qrc);
    out << "<RCC>\n  <qresource prefix=\"/image\">\n";
    for (const Icon& icon : icons) {
        if (!render(dir, icon))
            return 1;
        out << "    <file>" << icon.name << "</file>\n";
    }
    out << "  </qresource>\n</RCC>\n";
    return 0;
}
