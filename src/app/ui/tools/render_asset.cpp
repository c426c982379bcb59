// Build-time helper: renders an SVG source to a PNG of one size, or to an ICO
// holding several sizes (PNG-compressed entries, which every current loader
// reads).
//   render_asset IN.svg OUT.png SIZE
//   render_asset IN.svg OUT.ico SIZE[,SIZE...]
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstdio>

namespace {

// Draws the SVG stretched to a size×size square on a transparent, premultiplied ARGB image with
// antialiasing.
QImage render(QSvgRenderer& svg, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  svg.render(&painter, QRectF(0, 0, size, size));
  return image;
}

// Encodes the image as PNG in memory; used for .png output and for each ICO entry.
QByteArray pngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// ICO header fields are little-endian; these append the value's bytes in that order on any host.
void appendLe16(QByteArray& out, quint16 v) {
  v = qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&v), 2);
}
void appendLe32(QByteArray& out, quint32 v) {
  v = qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&v), 4);
}

QByteArray icoBytes(QSvgRenderer& svg, const QList<int>& sizes) {
  QList<QByteArray> images;
  for (int size : sizes) images.append(pngBytes(render(svg, size)));
  QByteArray out;
  appendLe16(out, 0);  // reserved
  appendLe16(out, 1);  // icon
  appendLe16(out, static_cast<quint16>(images.size()));
  // Image data starts after the 6-byte header and one 16-byte directory entry per image. Three
  // sizes give 6 + 48 = 54 as the first offset, and each later offset advances by the previous
  // PNG's length.
  quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
  for (int i = 0; i < images.size(); ++i) {
    const int size = sizes[i];
    // The width and height bytes hold 0 for 256 and any larger size, so 512 and 1024 are also
    // written as 0.
    out.append(static_cast<char>(size >= 256 ? 0 : size));  // 0 means 256
    out.append(static_cast<char>(size >= 256 ? 0 : size));
    out.append('\0');  // no palette
    out.append('\0');
    appendLe16(out, 1);   // planes
    appendLe16(out, 32);  // bits per pixel
    appendLe32(out, static_cast<quint32>(images[i].size()));
    appendLe32(out, offset);
    offset += static_cast<quint32>(images[i].size());
  }
  // The PNG blobs follow in the same order as their directory entries, matching the offsets
  // computed above.
  for (const QByteArray& image : images) out.append(image);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Set before the application is created so that rendering needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: render_asset IN.svg OUT.png|OUT.ico SIZE[,SIZE...]\n");
    return 2;
  }
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid()) {
    std::fprintf(stderr, "render_asset: cannot read %s\n", argv[1]);
    return 1;
  }
  QList<int> sizes;
  for (const QByteArray& part : QByteArray(argv[3]).split(',')) {
    bool ok = false;
    const int size = part.toInt(&ok);
    // Each comma-separated size must be an integer from 1 to 1024; one bad part stops the tool
    // with exit code 2.
    if (!ok || size < 1 || size > 1024) {
      std::fprintf(stderr, "render_asset: bad size %s\n", part.constData());
      return 2;
    }
    sizes.append(size);
  }
  const QString out = QString::fromLocal8Bit(argv[2]);
  // For .png output only the first size is used.
  const QByteArray bytes = out.endsWith(".ico") ? icoBytes(svg, sizes) : pngBytes(render(svg, sizes.first()));
  QFile file(out);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "render_asset: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
