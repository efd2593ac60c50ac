/*
 * Paints the console's pictures with QPainter, so none of them is loaded from a bitmap. Small
 * helpers draw one motif each at a given place, and the picture functions combine them on a pixmap
 * that in most cases comes from blank(). The size of such a pixmap follows the file-wide
 * g_drawScale, which ScopedDrawScale raises while the double-size icon variants are drawn. The
 * list view pictures are drawn once and cached, the others anew on each call. QPixmap needs a
 * QGuiApplication, so one must exist before a picture is drawn.
 */
#include "resources/Pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace obrix::res {

namespace {

const QColor kScreenWhite(0xF4, 0xF4, 0xF4);
const QColor kScreenGreen(0x2E, 0xC2, 0x4A);
const QColor kScreenCyan(0x22, 0xC8, 0xD8);
const QColor kScreenRed(0xE0, 0x30, 0x28);
const QColor kScreenGrey(0xA0, 0xA0, 0xA0);
const QColor kCase(0xC8, 0xC4, 0xBC);
const QColor kOutline(0x40, 0x40, 0x40);

// The scale the small pictures are drawn at: they are drawn in their own
// 16-pixel coordinates, on a pixmap of that many device pixels per pixel.
qreal g_drawScale = 1.0;

// Sets g_drawScale for the life of a block and puts the former value back on every way out, so
// scopes can nest. The variable is a plain global without a lock, so drawing belongs on one
// thread.
class ScopedDrawScale {
public:
    explicit ScopedDrawScale(qreal scale) : m_previous(g_drawScale) { g_drawScale = scale; }
    ~ScopedDrawScale() { g_drawScale = m_previous; }
    ScopedDrawScale(const ScopedDrawScale&) = delete;
    ScopedDrawScale& operator=(const ScopedDrawScale&) = delete;

private:
    qreal m_previous;
};

// At scale 2 a 16 x 16 picture gets 32 x 32 device pixels, and the pixel ratio of 2 lets the
// painter go on using coordinates 0 to 15. The fill is needed because a new QPixmap starts with
// undefined content.
QPixmap blank(int w, int h) {
    QPixmap p(qRound(w * g_drawScale), qRound(h * g_drawScale));
    p.setDevicePixelRatio(g_drawScale);
    p.fill(Qt::transparent);
    return p;
}

// A small monitor on a stand at (x, y), 11 x 10 pixels.
void drawMonitor(QPainter& p, int x, int y, const QColor& screen) {
    // The one-pixel pen makes a rectangle one pixel larger than its numbers, so the case covers 11
    // x 9 pixels. The painter is left without a pen and with the outline brush, so a caller that
    // goes on drawing has to set both.
    p.setPen(kOutline);
    p.setBrush(kCase);
    p.drawRect(x, y, 10, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(screen);
    p.drawRect(x + 2, y + 2, 7, 5);
    p.setBrush(kOutline);
    p.drawRect(x + 4, y + 9, 3, 1);
    p.drawRect(x + 2, y + 10, 7, 1);
}

void drawBadgeM(QPainter& p, int x, int y) {
    p.setPen(QColor(0x10, 0x30, 0x90));
    p.setBrush(QColor(0xFF, 0xE0, 0x40));
    p.drawRect(x, y, 6, 6);
    p.setPen(QPen(QColor(0x10, 0x30, 0x90), 1));
    p.drawLine(x + 1, y + 5, x + 1, y + 1);
    p.drawLine(x + 1, y + 1, x + 3, y + 3);
    p.drawLine(x + 3, y + 3, x + 5, y + 1);
    p.drawLine(x + 5, y + 1, x + 5, y + 5);
}

QPixmap computer(const QColor& screen, bool master) {
    QPixmap pm = blank(16, 16);
    QPainter p(&pm);
    drawMonitor(p, 1, 2, screen);
    // The base unit under the monitor.
    p.setPen(kOutline);
    p.setBrush(kCase);
    p.drawRect(0, 13, 13, 2);
    if (master)
        drawBadgeM(p, 9, 0);
    return pm;
}

QPixmap stack(const QColor& screen) {
    QPixmap pm = blank(16, 16);
    QPainter p(&pm);
    // The rear monitor goes first, so the front one covers part of it.
    drawMonitor(p, 5, 0, screen);
    drawMonitor(p, 0, 4, screen);
    return pm;
}

QPixmap setSymbol(bool open) {
    QPixmap pm = blank(16, 16);
    QPainter p(&pm);
    p.setPen(kOutline);
    p.setBrush(QColor(0xF0, 0xD8, 0x90));
    p.drawRect(2, 1, 11, 13);
    p.setPen(QColor(0x60, 0x60, 0x60));
    for (int y = 4; y <= 11; y += 3)
        p.drawLine(4, y, open ? 11 : 8, y);
    return pm;
}

QPixmap folder(bool open) {
    QPixmap pm = blank(16, 16);
    QPainter p(&pm);
    p.setPen(QColor(0x80, 0x60, 0x10));
    p.setBrush(QColor(0xF0, 0xC8, 0x40));
    p.drawRect(1, 3, 5, 2);
    if (open) {
        p.drawRect(1, 5, 12, 8);
        QPolygon flap({QPoint(3, 8), QPoint(15, 8), QPoint(13, 13), QPoint(1, 13)});
        p.setBrush(QColor(0xF8, 0xE0, 0x70));
        p.drawPolygon(flap);
    } else {
        p.drawRect(1, 5, 13, 8);
    }
    return pm;
}

QPixmap globe() {
    QPixmap pm = blank(16, 16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0x10, 0x40, 0x80));
    p.setBrush(QColor(0x50, 0x90, 0xE0));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(5, 1.5, 6, 13));
    p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
    return pm;
}

QPixmap smallM() {
    QPixmap pm = blank(16, 16);
    QPainter p(&pm);
    drawBadgeM(p, 5, 5);
    return pm;
}

// The order here is the numbering of ViewImage, so a picture cannot be moved or added without
// changing the enum. Sets take 0 and 1, single computers 2 to 5, masters 6 to 9, stacks 10 to 14
// and the rest 15 to 18. The stacks have grey in third place, so cyan is 8 for a master but 13 for
// a stack.
QVector<QPixmap> drawViewImages() {
    QVector<QPixmap> v;
    v << setSymbol(false) << setSymbol(true);
    for (const QColor& c : {kScreenWhite, kScreenGreen, kScreenCyan, kScreenRed})
        v << computer(c, false);
    for (const QColor& c : {kScreenWhite, kScreenGreen, kScreenCyan, kScreenRed})
        v << computer(c, true);
    for (const QColor& c : {kScreenWhite, kScreenGreen, kScreenGrey, kScreenCyan, kScreenRed})
        v << stack(c);
    v << folder(false) << folder(true) << globe() << smallM();
    return v;
}

} // namespace

// The pixmaps are drawn on the first call, at the scale in force then, and the returned reference
// stays valid until the program ends.
const QVector<QPixmap>& viewImages() {
    static const QVector<QPixmap> images = drawViewImages();
    return images;
}

const QVector<QIcon>& viewIcons() {
    static const QVector<QIcon> icons = [] {
        QVector<QIcon> out;
        // This has to come before the scale is raised: if viewImages() were first called at scale
        // 2, its cache would keep the double-size pictures for good.
        const QVector<QPixmap>& normal = viewImages();
        QVector<QPixmap> doubled;
        {
            ScopedDrawScale scale(2.0);
            doubled = drawViewImages();
        }
        for (qsizetype i = 0; i < normal.size(); ++i) {
            QIcon icon(normal[i]);
            icon.addPixmap(doubled[i]);
            out << icon;
        }
        return out;
    }();
    return icons;
}

QPixmap viewImage(int index) {
    const auto& v = viewImages();
    // An index outside the list, such as -1 or 19, gives a null pixmap.
    if (index < 0 || index >= v.size())
        return {};
    return v[index];
}

namespace {

void drawDisk(QPainter& p, int x, int y) {
    p.setPen(QColor(0x20, 0x20, 0x40));
    p.setBrush(QColor(0x30, 0x50, 0xA0));
    p.drawRect(x, y, 10, 10);
    p.setBrush(Qt::white);
    p.drawRect(x + 2, y, 6, 4);
    p.setBrush(QColor(0xC0, 0xC0, 0xC0));
    p.drawRect(x + 3, y + 6, 4, 4);
}

void drawSparkle(QPainter& p, int x, int y) {
    p.setPen(QColor(0xE0, 0xA0, 0x00));
    p.drawLine(x, y - 2, x, y + 2);
    p.drawLine(x - 2, y, x + 2, y);
    p.drawPoint(x - 1, y - 1);
    p.drawPoint(x + 1, y + 1);
}

} // namespace

QIcon toolbarIcon(int which) {
    // The first picture is drawn before the scale object exists, so it has the normal size; the
    // second has twice the pixels each way.
    QIcon icon(toolbarImage(which));
    ScopedDrawScale scale(2.0);
    icon.addPixmap(toolbarImage(which));
    return icon;
}

QPixmap toolbarImage(int which) {
    QPixmap pm = blank(16, 15);
    QPainter p(&pm);
    // folder(), stack() and computer() call blank() themselves and so use the same scale as this
    // pixmap. They are 16 rows high and this one 15, so their last row is cut off. An unknown
    // number leaves the picture transparent.
    switch (which) {
    case TB_OPEN:
        p.drawPixmap(0, 0, folder(true));
        break;
    case TB_SAVE:
        drawDisk(p, 2, 2);
        break;
    case TB_SAVE_ALL:
        drawDisk(p, 0, 0);
        drawDisk(p, 4, 4);
        break;
    case TB_NEW_SET:
        p.drawPixmap(0, 0, stack(kScreenWhite));
        drawSparkle(p, 13, 3);
        break;
    case TB_NEW_COMPUTER:
        p.drawPixmap(0, 0, computer(kScreenWhite, false));
        drawSparkle(p, 13, 3);
        break;
    default:
        break;
    }
    return pm;
}

QPixmap multiDragImage() {
    QPixmap pm = blank(24, 24);
    QPainter p(&pm);
    // From back to front, at offsets 6, 3 and 0, so the white sheet ends up on top of the grey
    // ones.
    for (int i = 2; i >= 0; --i) {
        p.setPen(kOutline);
        p.setBrush(i == 0 ? QColor(Qt::white) : QColor(0xE8, 0xE8, 0xE8));
        p.drawRect(i * 3, i * 3, 14, 12);
    }
    p.setPen(QColor(0x60, 0x60, 0x60));
    for (int y = 3; y <= 9; y += 3)
        p.drawLine(2, y, 11, y);
    return pm;
}

QPixmap splashBitmap() {
    // Made without blank(), so it ignores the draw scale; the gradient covers the whole pixmap, so
    // no other fill is needed first.
    QPixmap pm(400, 240);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 240);
    g.setColorAt(0, QColor(0x1C, 0x34, 0x5C));
    g.setColorAt(1, QColor(0x0A, 0x14, 0x28));
    p.fillRect(pm.rect(), g);
    // One master fanning out to a row of clients.
    p.setPen(QPen(QColor(0x9C, 0xC8, 0xF0), 2));
    // The lines are drawn before the monitors, so the master's monitor covers the point where they
    // meet. At scale 2.5 its position (22, 43) becomes (55, 107.5), which puts the case around
    // (70, 120).
    const QPoint master(70, 120);
    for (int i = 0; i < 5; ++i)
        p.drawLine(master, QPoint(300, 50 + i * 35));
    p.save();
    p.scale(2.5, 2.5);
    QPainter* pp = &p;
    drawMonitor(*pp, 22, 43, kScreenGreen);
    p.restore();
    for (int i = 0; i < 5; ++i) {
        p.save();
        p.translate(300, 38 + i * 35);
        p.scale(2, 2);
        drawMonitor(p, 0, 0, i < 3 ? kScreenGreen : kScreenCyan);
        p.restore();
    }
    QFont f(QStringLiteral("Sans Serif"), 26, QFont::Bold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 170, 400, 40), Qt::AlignCenter, QStringLiteral("Obrix"));
    QFont s(QStringLiteral("Sans Serif"), 10);
    p.setFont(s);
    p.setPen(QColor(0xEC, 0xD7, 0xC9));
    p.drawText(QRect(0, 205, 400, 24), Qt::AlignCenter, QStringLiteral("Obrix Management Console"));
    return pm;
}

// pagePicture() lets just these numbers through to drawPageEmblem(), whose default branch draws
// the key. A number added here without a branch there would show a key as well.
bool isPagePicture(int bitmapId) {
    switch (bitmapId) {
    case 163:
    case 164:
    case 165:
    case 168:
    case 169:
        return true;
    default:
        return false;
    }
}

namespace {

// The emblems of the pages, drawn in a 100 x 100 box.
void drawPageEmblem(QPainter& p, int bitmapId) {
    const QColor ink(0x80, 0x40, 0x20);
    // The pen is scaled along with the box: 4 units become 4.8 pixels in a 120-pixel box.
    p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (bitmapId) {
    case 169: // an image: a disk with its partitions
        p.setBrush(QColor(0xF0, 0xE0, 0xD0));
        p.drawEllipse(QRectF(10, 10, 80, 80));
        p.drawEllipse(QRectF(40, 40, 20, 20));
        p.drawLine(QPointF(50, 10), QPointF(50, 40));
        p.drawLine(QPointF(78, 78), QPointF(58, 58));
        break;
    case 163: // a monitor with a name plate
        p.setBrush(QColor(0xF0, 0xE0, 0xD0));
        p.drawRoundedRect(QRectF(10, 14, 80, 54), 4, 4);
        p.drawLine(QPointF(50, 68), QPointF(50, 82));
        p.drawLine(QPointF(30, 84), QPointF(70, 84));
        p.setBrush(ink);
        p.drawRect(QRectF(24, 34, 52, 14));
        break;
    case 164: // a globe
        p.setBrush(QColor(0xF0, 0xE0, 0xD0));
        p.drawEllipse(QRectF(10, 10, 80, 80));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(32, 10, 36, 80));
        p.drawLine(QPointF(10, 50), QPointF(90, 50));
        p.drawLine(QPointF(16, 30), QPointF(84, 30));
        p.drawLine(QPointF(16, 70), QPointF(84, 70));
        break;
    case 165: // two computers on one line
        p.setBrush(QColor(0xF0, 0xE0, 0xD0));
        p.drawRect(QRectF(6, 16, 36, 28));
        p.drawRect(QRectF(58, 46, 36, 28));
        p.drawLine(QPointF(24, 44), QPointF(24, 88));
        p.drawLine(QPointF(76, 74), QPointF(76, 88));
        p.drawLine(QPointF(10, 88), QPointF(90, 88));
        break;
    default: // 168, a key
        p.setBrush(QColor(0xF0, 0xE0, 0xD0));
        p.drawEllipse(QRectF(8, 30, 40, 40));
        p.drawEllipse(QRectF(20, 42, 16, 16));
        p.drawLine(QPointF(48, 50), QPointF(92, 50));
        p.drawLine(QPointF(80, 50), QPointF(80, 64));
        p.drawLine(QPointF(90, 50), QPointF(90, 60));
        break;
    }
}

} // namespace

QPixmap pagePicture(int bitmapId, const QSize& size, const QColor& background,
                    const QRect& emblem) {
    if (!isPagePicture(bitmapId) || size.isEmpty())
        return {};
    QPixmap pm(size);
    pm.fill(background);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A light band down the right edge, as the light margin of the wizard's
    // steps, and the banner's brown as a thin line at the top. On a dark
    // background the band is a shade lighter, so the text over it keeps its
    // contrast.
    const bool light = background.lightnessF() >= 0.5;
    QLinearGradient band(size.width() - 140, 0, size.width(), 0);
    band.setColorAt(0, background);
    band.setColorAt(1, light ? QColor(255, 234, 214) : background.lighter(112));
    p.fillRect(QRect(size.width() - 140, 0, 140, size.height()), band);
    p.fillRect(QRect(0, 0, size.width(), 3), QColor(128, 64, 32));
    QRect box = emblem;
    // This rectangle is the header's default and means that no place was given; it differs from
    // QRect(), which is empty and draws no emblem. A 240 x 200 page gives a side of min(120, 80,
    // 100) = 80 and a box at (152, 112), 8 pixels from the right and lower edges.
    if (box == QRect(0, 0, -1, -2)) {
        const int side = std::min({120, size.width() / 3, size.height() / 2});
        box = QRect(size.width() - side - 8, size.height() - side - 8, side, side);
    }
    if (box.width() > 0 && box.height() > 0) {
        // Where no control covers it, the emblem can be seen in full.
        p.save();
        p.setOpacity(0.6);
        p.translate(box.topLeft());
        p.scale(box.width() / 100.0, box.height() / 100.0);
        drawPageEmblem(p, bitmapId);
        p.restore();
    }
    return pm;
}

QIcon programIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pm = blank(size, size);
        QPainter p(&pm);
        p.scale(size / 16.0, size / 16.0);
        drawMonitor(p, 3, 0, kScreenGreen);
        drawMonitor(p, 0, 5, kScreenCyan);
        // The painter has to let go of the pixmap before the icon takes it.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

QPixmap passwordIcon() {
    QPixmap pm = blank(32, 32);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A padlock.
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 3));
    p.setBrush(Qt::NoBrush);
    // Arc angles count in sixteenths of a degree, so 180 * 16 is the upper half of the ellipse.
    // Its ends are at y = 11, where the two straight sides take over; the body, drawn later, hides
    // their lower ends.
    p.drawArc(QRectF(9, 3, 14, 16), 0, 180 * 16);
    p.drawLine(QPointF(9, 11), QPointF(9, 15));
    p.drawLine(QPointF(23, 11), QPointF(23, 15));
    p.setPen(QPen(QColor(0x70, 0x50, 0x10), 1));
    p.setBrush(QColor(0xE8, 0xB8, 0x30));
    p.drawRoundedRect(QRectF(5.5, 14.5, 21, 15), 2, 2);
    p.setBrush(QColor(0x40, 0x30, 0x10));
    p.drawEllipse(QRectF(14, 19, 4, 4));
    p.drawRect(QRectF(15, 22, 2, 4));
    return pm;
}

} // namespace obrix::res
