// Every picture the browser names by resource path is compiled in: the literal names found in
// the browser's sources, and the names it builds from parts (entry icons, close buttons, the
// arrows of a scale, the main window's file-kind tables it shows).
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include "desktop/browser/browser_resources.h"
#include "desktop/widgets/widget_kit.h"

namespace {

// Literal ":/<prefix>/<Folder>/<name>.png" names in the browser's own sources, tests left out.
QStringList literalNames() {
  const QDir sources(QStringLiteral(TESSALY_SOURCE_DIR "/desktop/browser"));
  const QRegularExpression picture(QStringLiteral(":/[A-Za-z]+/[A-Za-z]+/[A-Za-z0-9_]+\\.png"));
  QSet<QString> names;
  for (const QString& file : sources.entryList({"*.cpp", "*.h"}, QDir::Files)) {
    if (file.endsWith(QLatin1String("_qtest.cpp"))) continue;
    QFile source(sources.filePath(file));
    if (!source.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(source.readAll());
    for (auto it = picture.globalMatch(text); it.hasNext();) names << it.next().captured(0);
  }
  QStringList sorted = names.values();
  sorted.sort();
  return sorted;
}

// Names put together at run time, which no search of the sources finds whole.
QStringList builtNames() {
  QStringList names;
  for (const char* entry : {"PCClient", "Mobile", "PCServer"})
    for (const char* look : {"", "_p"})
      names << QStringLiteral(":/left/Left/%1%2.png").arg(entry, look);
  for (const char* scale : {"", "_2x"}) {
    for (const char* look : {"", "_h", "_p"})
      names << QStringLiteral(":/title/Title/close%1%2.png").arg(look, scale);
    for (const char* arrow : {"up", "down", "icon_right", "icon_right_f", "icon_right_p"})
      names << QStringLiteral(":/path/Path/%1%2.png").arg(arrow, scale);
    names << QStringLiteral(":/common/Common/icon_tick%1.png").arg(scale);
  }
  // The main window's file-kind tables, whose pictures the views show.
  for (const char* kind : {"exe", "audio", "file", "pdf", "pic", "ppt", "txt", "video", "word",
                           "xls", "zip", "torrent", "folder"}) {
    names << QStringLiteral(":/iconview/IconView/%1.png").arg(kind);
    names << QStringLiteral(":/listview/ListView/%1.png").arg(kind);
  }
  names << QStringLiteral(":/iconview/IconView/apk.png");
  return names;
}

}  // namespace

class BrowserResourcesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    initWidgetKit();
    initBrowserResources();
  }

  void sourcesNameSomePictures() {
    // Guards the search itself: a broken pattern or source folder would pass every row below.
    QVERIFY2(literalNames().size() >= 8, qPrintable(literalNames().join(' ')));
  }

  void pictureExists_data() {
    QTest::addColumn<QString>("name");
    QSet<QString> seen;
    for (const QString& name : literalNames() + builtNames())
      if (!seen.contains(name)) {
        seen << name;
        QTest::newRow(qPrintable(name)) << name;
      }
  }

  void pictureExists() {
    QFETCH(QString, name);
    QVERIFY2(QFile::exists(name), qPrintable(name + " is not among the compiled-in resources"));
    QVERIFY2(!QImage(name).isNull(), qPrintable(name + " does not load as an image"));
  }

  // A "_2x" picture is twice its plain one wherever both exist.
  void doublePictureIsTwiceTheSize_data() {
    QTest::addColumn<QString>("plain");
    QSet<QString> seen;
    for (const QString& name : literalNames() + builtNames()) {
      // The kit draws the menu tick at 14 and 24 px, the menus' indicator sizes.
      if (!name.endsWith(QLatin1String("_2x.png")) || name.contains(QLatin1String("icon_tick")))
        continue;
      const QString plain = QString(name).replace(QLatin1String("_2x.png"), QLatin1String(".png"));
      if (!QFile::exists(plain) || seen.contains(plain)) continue;
      seen << plain;
      QTest::newRow(qPrintable(plain)) << plain;
    }
  }

  void doublePictureIsTwiceTheSize() {
    QFETCH(QString, plain);
    const QString large = QString(plain).replace(QLatin1String(".png"), QLatin1String("_2x.png"));
    QCOMPARE(QImage(large).size(), QImage(plain).size() * 2);
  }
};

QTEST_MAIN(BrowserResourcesTest)
#include "browser_resources_qtest.moc"
