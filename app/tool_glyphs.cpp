/*
 * Draws each tool glyph with QPainter at 20 by 20 pixels on a transparent pixmap, and wraps it in
 * a QIcon. The drawn pixmap serves both the Normal and Active modes, and DisabledGlyph derives the
 * Disabled image from it pixel by pixel. Save and SaveAs share the Disk drawing, and Outline turns
 * corner lists into closed shapes. Nothing is cached, so each ToolGlyphIcon call draws again.
 */
#include "app/tool_glyphs.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <initializer_list>

namespace {

// Every coordinate in Draw is an absolute pixel position for this size, so changing it alone crops
// or shrinks the drawings.
constexpr int kSize = 20;

const QColor kOutline(0x30, 0x30, 0x30);
const QColor kPaper(0xFF, 0xFF, 0xFF);
const QColor kFolder(0xE8, 0xB6, 0x4C);
const QColor kFolderEdge(0x9A, 0x6B, 0x14);
const QColor kDisk(0x2F, 0x5F, 0xA8);
const QColor kDiskEdge(0x1B, 0x36, 0x63);
const QColor kGreen(0x2E, 0x8B, 0x3A);
const QColor kPencil(0xE0, 0x7B, 0x1A);

// A closed outline through the corners, in order.
QPainterPath Outline(std::initializer_list<QPointF> corners) {
    QPainterPath path;
    path.addPolygon(QPolygonF(corners));
    // Joins the last corner back to the first, so the outline's edge is drawn all the way round.
    path.closeSubpath();
    return path;
}

void Disk(QPainter& p, const QRectF& r) {
    p.setPen(QPen(kDiskEdge, 1));
    p.setBrush(kDisk);
    // The top right corner is cut off by 3 pixels on each side.
    p.drawPath(
        Outline({QPointF(r.left(), r.top()), QPointF(r.right() - 3, r.top()), QPointF(r.right(), r.top() + 3),
                 QPointF(r.right(), r.bottom()), QPointF(r.left(), r.bottom())}));
    // The label at the top and the shutter at the bottom.
    p.setPen(Qt::NoPen);
    p.setBrush(kPaper);
    // For Save, with r at 2.5 and 15 wide, the label starts at 5.5, is 8 wide and 5.7 high.
    p.drawRect(QRectF(r.left() + 3, r.top() + 1.5, r.width() - 7, r.height() * 0.38));
    p.setBrush(QColor(0xD8, 0xD8, 0xD8));
    // For Save the shutter is 4.95 high and ends at 17.5, then loses half a pixel so it stays
    // inside the 1 pixel edge.
    p.drawRect(QRectF(r.left() + 4, r.bottom() - r.height() * 0.33, r.width() - 8, r.height() * 0.33 - 0.5));
}

QPixmap Draw(ToolGlyph glyph) {
    QPixmap pm(kSize, kSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // The coordinates ending in .5 put 1 pixel pens on pixel centres, so lines stay sharp under
    // antialiasing.
    p.setRenderHint(QPainter::Antialiasing);
    switch (glyph) {
        case ToolGlyph::New: {
            // A sheet with a folded corner and a green plus.
            p.setPen(QPen(kOutline, 1));
            p.setBrush(kPaper);
            p.drawPath(Outline({QPointF(3.5, 1.5), QPointF(12.5, 1.5), QPointF(16.5, 5.5),
                                QPointF(16.5, 18.5), QPointF(3.5, 18.5)}));
            p.drawPolyline(QPolygonF({QPointF(12.5, 1.5), QPointF(12.5, 5.5), QPointF(16.5, 5.5)}));
            p.setPen(Qt::NoPen);
            p.setBrush(kGreen);
            p.drawRect(QRectF(7, 11, 8, 2.5));
            p.drawRect(QRectF(9.75, 8.25, 2.5, 8));
            break;
        }
        case ToolGlyph::Open: {
            p.setPen(QPen(kFolderEdge, 1));
            p.setBrush(kFolder.darker(115));
            p.drawRect(QRectF(1.5, 4.5, 7, 3));
            p.drawRect(QRectF(1.5, 6.5, 15, 11));
            p.setBrush(kFolder);
            p.drawPath(
                Outline({QPointF(4.5, 9.5), QPointF(18.5, 9.5), QPointF(16.5, 17.5), QPointF(1.5, 17.5)}));
            break;
        }
        case ToolGlyph::Save:
            Disk(p, QRectF(2.5, 2.5, 15, 15));
            break;
        case ToolGlyph::SaveAs: {
            // The disk, smaller, with a pencil writing a new name.
            Disk(p, QRectF(1.5, 1.5, 13, 13));
            p.setPen(QPen(kOutline, 1));
            p.setBrush(kPencil);
            p.drawPath(Outline({QPointF(17.5, 9.0), QPointF(19.0, 10.5), QPointF(11.5, 18.0),
                                QPointF(9.0, 18.5), QPointF(9.5, 16.0)}));
            break;
        }
        case ToolGlyph::EditTable: {
            // A table: a blue title row over white cells.
            p.setPen(QPen(kOutline, 1));
            p.setBrush(kPaper);
            p.drawRect(QRectF(1.5, 3.5, 17, 13));
            p.setPen(Qt::NoPen);
            p.setBrush(kDisk);
            // The title row is inset half a pixel so it leaves the table's 1 pixel border visible.
            p.drawRect(QRectF(2, 4, 16, 3.5));
            p.setPen(QPen(kOutline, 1));
            p.drawLine(QPointF(7.5, 4), QPointF(7.5, 16));
            p.drawLine(QPointF(12.5, 4), QPointF(12.5, 16));
            p.drawLine(QPointF(2, 10.5), QPointF(18, 10.5));
            p.drawLine(QPointF(2, 13.5), QPointF(18, 13.5));
            break;
        }
    }
    p.end();
    return pm;
}

}  // namespace

QPixmap DisabledGlyph(const QPixmap& normal) {
    // In ARGB32 every scanline is a row of QRgb values that the loop rewrites in place, and alpha
    // is not premultiplied, so it can be scaled on its own.
    QImage image = normal.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            // Maps grey 0 to 150 and 255 to 240, and alpha 255 becomes 153.
            const int grey = 150 + qGray(pixel) * 90 / 255;
            line[x] = qRgba(grey, grey, grey, qAlpha(pixel) * 3 / 5);
        }
    }
    return QPixmap::fromImage(image);
}

QIcon ToolGlyphIcon(ToolGlyph glyph) {
    const QPixmap normal = Draw(glyph);
    QIcon icon;
    icon.addPixmap(normal, QIcon::Normal);
    icon.addPixmap(normal, QIcon::Active);
    icon.addPixmap(DisabledGlyph(normal), QIcon::Disabled);
    return icon;
}
