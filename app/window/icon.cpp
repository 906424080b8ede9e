/*
 * Paints the program's picture at any requested pixel size and packs six renderings of it into one
 * ICO file. Shapes are placed as fractions of the size, so one set of numbers serves every
 * resolution. The writer encodes all the PNGs in memory first, then builds header, directory and
 * image data in one buffer, and opens the target last, so a failed encode leaves an existing file
 * untouched.
 */
#include "app/window/icon.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <vector>

namespace velkor {

QImage draw_icon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    // Rounded dark-blue tile.
    QPainterPath tile;
    tile.addRoundedRect(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94), s * 0.2, s * 0.2);
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, QColor(0x1f, 0x3a, 0x68));
    g.setColorAt(1, QColor(0x0e, 0x1c, 0x36));
    p.fillPath(tile, g);
    // Radio waves above.
    QPen wave(QColor(0x7f, 0xc8, 0xff), s * 0.055, Qt::SolidLine, Qt::RoundCap);
    p.setPen(wave);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 2; ++i) {
        // Radii are 0.16 and 0.28 of the size, about 41 and 72 pixels at 256.
        const double r = s * (0.16 + 0.12 * i);
        QRectF arc(s * 0.5 - r, s * 0.46 - r, 2 * r, 2 * r);
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock, so
        // this sweeps 45 to 135 degrees: the top quarter, centred over the dot.
        p.drawArc(arc, 45 * 16, 90 * 16);
    }
    // The mast.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x7f, 0xc8, 0xff));
    p.drawEllipse(QPointF(s * 0.5, s * 0.46), s * 0.05, s * 0.05);
    // A dit and a dah below, in amber.
    p.setBrush(QColor(0xff, 0xb3, 0x30));
    const double y = s * 0.72, h = s * 0.11;
    p.drawEllipse(QRectF(s * 0.17, y - h / 2, h, h));
    p.drawRoundedRect(QRectF(s * 0.36, y - h / 2, s * 0.47, h), h / 2, h / 2);
    p.end();
    return img;
}

namespace {

// Low byte first, as ICO requires, whatever the host's byte order.
void put16(QByteArray& b, int v) {
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>((v >> 8) & 0xFF));
}

void put32(QByteArray& b, quint32 v) {
    put16(b, static_cast<int>(v & 0xFFFF));
    put16(b, static_cast<int>(v >> 16));
}

}  // namespace

bool write_icon_file(const QString& path) {
    const int sizes[] = {16, 24, 32, 48, 64, 256};
    std::vector<QByteArray> pngs;
    for (int sz : sizes) {
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        if (!draw_icon(sz).save(&buf, "PNG")) return false;
        pngs.push_back(png);
    }
    QByteArray ico;
    put16(ico, 0);  // reserved
    put16(ico, 1);  // type: icon
    put16(ico, static_cast<int>(pngs.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image: 6 + 16 * 6 = 102
    // for six.
    quint32 offset = 6 + 16 * static_cast<quint32>(pngs.size());
    for (std::size_t i = 0; i < pngs.size(); ++i) {
        const int sz = sizes[i];
        ico.append(static_cast<char>(sz >= 256 ? 0 : sz));  // width (0 means 256)
        ico.append(static_cast<char>(sz >= 256 ? 0 : sz));  // height
        ico.append('\0');                                   // palette size
        ico.append('\0');                                   // reserved
        put16(ico, 1);                                      // colour planes
        put16(ico, 32);                                     // bits per pixel
        put32(ico, static_cast<quint32>(pngs[i].size()));
        put32(ico, offset);
        offset += static_cast<quint32>(pngs[i].size());
    }
    // Must keep the directory's order, since each stored offset sums the sizes before it.
    for (const auto& png : pngs) ico.append(png);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(ico) == ico.size();
}

}  // namespace velkor
