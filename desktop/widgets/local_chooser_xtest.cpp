// The local chooser over a window of the dark kit, on a real X screen whose DPI gives the scale
// (96: 1.0, 192: 2.0, as a person's screen does): every text reads against its background, and
// the chooser is as large as the scale makes it, so that the path, the side bar, the column
// titles and the rows' values show whole.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "desktop/foundation/raster_only.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/local_chooser.h"
#include "desktop/widgets/widget_kit.h"
#include "tests/desktop/tour/tour_check.h"

namespace {

// WCAG's least contrast for body text.
constexpr double kReadable = 4.5;

}  // namespace

class LocalChooserTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    m_scale = screen->logicalDotsPerInchY() >= 144 ? 2.0 : 1.0;
    kit_test::setScale(m_scale);
    for (const char* name : {"照片", "文档", "Music", "项目 2024"})
      QVERIFY(QDir(m_dir.path()).mkpath(QString::fromUtf8(name)));
    QFile file(m_dir.filePath(QStringLiteral("说明.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    // The dark kit's window the program opens the chooser from.
    m_window.setStyleSheet(kitStyleSheet(QStringLiteral(":/qss/Qss/VarnekPC.qss")));
  }

  void init() {
    m_chooser = makeLocalChooser(&m_window, LocalChoice::kFiles, m_dir.path());
    m_chooser->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_chooser.get()));
    m_files = m_chooser->findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(m_files != nullptr);
    QTRY_COMPARE(m_files->model()->rowCount(m_files->rootIndex()), 5);
    QTest::qWait(100);
  }

  void cleanup() { m_chooser.reset(); }

  void textsReadAgainstTheirBackground() {
    const QImage shot = m_chooser->grab().toImage().convertToFormat(QImage::Format_RGB32);
    auto area = [&](QWidget* w, QRect r) {
      return QRect(w->mapTo(m_chooser.get(), r.topLeft()), r.size());
    };
    QList<QPair<QString, QRect>> texts;
    for (QLabel* label : m_chooser->findChildren<QLabel*>()) {
      if (label->isVisible() && !label->text().isEmpty())
        texts.append({label->text(), area(label, label->contentsRect())});
    }
    QCOMPARE(texts.size(), 3);  // 查找范围, the file name's and the file type's
    QHeaderView* header = m_files->header();
    for (int column = 0; column < header->count(); ++column) {
      const QRect section(header->sectionViewportPosition(column), 0, header->sectionSize(column),
                          header->height());
      texts.append(
          {QStringLiteral("column %1's title").arg(column), area(header->viewport(), section)});
    }
    const QModelIndex row = m_files->model()->index(0, 0, m_files->rootIndex());
    texts.append({QStringLiteral("a row"), area(m_files->viewport(), m_files->visualRect(row))});
    auto* path = m_chooser->findChild<QComboBox*>(QStringLiteral("lookInCombo"));
    texts.append({QStringLiteral("the path"), area(path, path->rect().adjusted(2, 2, -2, -2))});
    for (const auto& [what, rect] : texts) {
      const double contrast = tour_check::textContrast(shot, rect).ratio;
      QVERIFY2(contrast >= kReadable,
               qPrintable(QStringLiteral("%1: contrast %2").arg(what).arg(contrast, 0, 'f', 2)));
    }
  }

  void sizedForTheScale() {
    // The path whole, beside its icon and drop-down arrow.
    auto* path = m_chooser->findChild<QComboBox*>(QStringLiteral("lookInCombo"));
    const int pathNeeds = path->fontMetrics().horizontalAdvance(path->currentText()) +
                          path->iconSize().width() + path->height();
    QVERIFY2(pathNeeds <= path->width(),
             qPrintable(
                 QStringLiteral("the path needs %1 px, has %2").arg(pathNeeds).arg(path->width())));
    // The side bar's places whole.
    auto* side = m_chooser->findChild<QAbstractItemView*>(QStringLiteral("sidebar"));
    for (int r = 0; r < side->model()->rowCount(); ++r) {
      const QModelIndex place = side->model()->index(r, 0);
      const int needs = side->fontMetrics().horizontalAdvance(place.data().toString()) +
                        side->iconSize().width() + 8;
      QVERIFY2(needs <= side->viewport()->width(),
               qPrintable(QStringLiteral("%1 needs %2 px, has %3")
                              .arg(place.data().toString())
                              .arg(needs)
                              .arg(side->viewport()->width())));
    }
    // Each column's title and each row's value whole (the date's too), the name's included.
    QHeaderView* header = m_files->header();
    QCOMPARE(header->count(), 4);
    for (int column = 0; column < 4; ++column) {
      const QString title = header->model()->headerData(column, Qt::Horizontal).toString();
      int needs = header->fontMetrics().horizontalAdvance(title);
      for (int r = 0; r < m_files->model()->rowCount(m_files->rootIndex()); ++r) {
        const QModelIndex cell = m_files->model()->index(r, column, m_files->rootIndex());
        int value = m_files->fontMetrics().horizontalAdvance(cell.data().toString());
        if (column == 0) value += m_files->iconSize().width() + 8;
        needs = std::max(needs, value);
      }
      QVERIFY2(needs <= header->sectionSize(column),
               qPrintable(QStringLiteral("column %1 (%2) needs %3 px, has %4")
                              .arg(column)
                              .arg(title)
                              .arg(needs)
                              .arg(header->sectionSize(column))));
    }
    QCOMPARE(m_chooser->size(), kLocalChooserSize * m_scale);
  }

 private:
  double m_scale = 1.0;
  QTemporaryDir m_dir;
  QWidget m_window;
  std::unique_ptr<QFileDialog> m_chooser;
  QTreeView* m_files = nullptr;
};

// The kit's test main, with Qt's own texts in Chinese as the program shows them.
int main(int argc, char** argv) {
  skipGlProbe();
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QApplication app(argc, argv);
  installQtChinese();
  SettingsStore config;
  kit_test::store() = &config;
  initWidgetKit();
  WidgetKit kit(&config);
  LocalChooserTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "local_chooser_xtest.moc"
