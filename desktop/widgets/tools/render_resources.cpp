// Renders the widget kit's SVG sources to the PNG names the program loads and writes the .qrc
// that lists them. Usage: tessaly_render_resources MANIFEST SOURCE_DIR OUT_DIR
// Each manifest line: "<prefix> <alias> <source> <width> <height>"; a width of 0 copies the
// source as it is (style sheets). Lines starting with '#' are comments.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>
#include <cstdio>

namespace {

// One manifest line. `readManifest` fills it by position, so the order of the members must match
// the order of the fields.
struct Entry {
  QString prefix;
  QString alias;
  QString source;
  int width = 0;
  int height = 0;
};

bool readManifest(const QString& path, QList<Entry>* entries) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    // Runs of spaces count as one separator, so columns may be aligned, but no field can contain a
    // space.
    const QStringList f = line.split(' ', Qt::SkipEmptyParts);
    if (f.size() != 5) {
      std::fprintf(stderr, "bad manifest line: %s\n", qPrintable(line));
      return false;
    }
    // `toInt` gives 0 for text that isn't a number, and `main` renders only widths above 0.
    entries->append({f[0], f[1], f[2], f[3].toInt(), f[4].toInt()});
  }
  return true;
}

// Scales the drawing to fill the whole width x height on a transparent ground. False if the SVG
// can't be read or the PNG can't be saved.
bool render(const QString& svgPath, const QString& pngPath, int width, int height) {
  QSvgRenderer renderer(svgPath);
  if (!renderer.isValid()) return false;
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, width, height));
  // The painter must let go of the image before it is saved.
  painter.end();
  QDir().mkpath(QFileInfo(pngPath).absolutePath());
  return image.save(pngPath, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the count because Qt takes its own options, such as -platform, out of `argc`.
  QGuiApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MANIFEST SOURCE_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  const QDir sourceDir(QString::fromLocal8Bit(argv[2]));
  const QDir outDir(QString::fromLocal8Bit(argv[3]));
  QList<Entry> entries;
  if (!readManifest(QString::fromLocal8Bit(argv[1]), &entries)) return 1;

  // The map sorts by prefix, so the output doesn't depend on how the manifest mixes them; within a
  // prefix the manifest's order stays.
  QMap<QString, QStringList> byPrefix;
  for (const Entry& e : entries) {
    QString file = sourceDir.absoluteFilePath(e.source);
    if (e.width > 0) {
      // `mid(1)` drops the leading slash: "/common" and "a.png" give OUT_DIR/common/a.png. With
      // the slash the path would count as absolute and ignore `outDir`.
      const QString png = outDir.absoluteFilePath(e.prefix.mid(1) + '/' + e.alias);
      if (!render(file, png, e.width, e.height)) {
        std::fprintf(stderr, "cannot render %s\n", qPrintable(e.source));
        return 1;
      }
      // The list names the rendered PNG; an entry that isn't rendered keeps the absolute path of
      // its source.
      file = png;
    }
    byPrefix[e.prefix].append(QString("    <file alias=\"%1\">%2</file>").arg(e.alias, file));
  }

  // Written last, so a failed rendering ends the program before the list is touched.
  QFile qrc(outDir.absoluteFilePath("tessaly_widgets.qrc"));
  // Needed when nothing was rendered, since `render` makes only the folders of its own PNGs.
  QDir().mkpath(outDir.absolutePath());
  if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return 1;
  QTextStream out(&qrc);
  out << "<RCC>\n";
  for (auto it = byPrefix.cbegin(); it != byPrefix.cend(); ++it) {
    out << "  <qresource prefix=\"" << it.key() << "\">\n"
        << it.value().join('\n') << "\n"
        << "  </qresource>\n";
  }
  out << "</RCC>\n";
  return 0;
}
