// FileModel's presentation and selection: columns, header, role texts, the deregistered mark,
// durations, sizes, times, fonts, icons and thumbnails, the selection flags, and FileDelegate's
// selection frame.
#include <time.h>

#include <QBrush>
#include <QBuffer>
#include <QImage>
#include <QItemSelectionModel>
#include <QListView>
#include <QPainter>
#include <QPixmap>

#include "desktop/browser/file_delegate.h"
#include "desktop/browser/model_test_support.h"
#include "desktop/foundation/thumbnails.h"

using namespace browser_testing;

namespace {

// Changes the process environment, so the zone stays in force for later tests until it is set
// again. tzset() makes the C library read TZ afresh; without it local-time conversions could go on
// using the zone read earlier.
void setTimeZone(const char* zone) {
  qputenv("TZ", zone);
  tzset();
}

// Reads the decoration through data() as a view does and returns just its pixel size. A role with
// no pixmap comes back as a null QPixmap, hence 0 x 0, which matches none of the sizes expected
// below.
QSize decorationSize(const ModelRig& rig, int row, int column = 0) {
  return rig.model->data(rig.model->index(row, column), Qt::DecorationRole).value<QPixmap>().size();
}

// Saves as PNG whatever suffix the path has, which a thumbnail cache path may need. QVERIFY
// returns from this helper alone: a failed save is recorded as a test failure, but the calling
// test runs on, so look at the first message when several appear.
void writeImage(const QString& path, const QSize& size, const QColor& colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QVERIFY(image.save(path, "PNG"));
}

}  // namespace

// Qt Test runs each slot once for each row of its matching _data slot. The tests build a fresh
// ModelRig of their own, so what they share is m_dir with the two icons, the process time zone and
// the thumbnail cache on disk.
class FileModelDataTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void columnsAndHeader_data();
  void columnsAndHeader();
  void deregisteredMark_data();
  void deregisteredMark();
  void durations_data();
  void durations();
  void sizes_data();
  void sizes();
  void epochTimes_data();
  void epochTimes();
  void fontAndCellByScale_data();
  void fontAndCellByScale();
  void iconChoice_data();
  void iconChoice();
  void thumbnails_data();
  void thumbnails();
  void selectionFlags();
  void selectAllStatus_data();
  void selectAllStatus();
  void detailsSelection();
  void delegateFrame();

 private:
  QTemporaryDir m_dir;
};

// The folders are redirected before the first model exists. The two icons have different shapes so
// that a decoration's size tells which one was drawn: the 40 x 30 picture becomes 100 x 75 in an
// icon cell, the 48 x 48 one becomes 24 x 24 in the list.
void FileModelDataTest::initTestCase() {
  useTestFolders(m_dir);
  QDir().mkpath(m_dir.filePath("icons"));
  writeImage(m_dir.filePath("icons/icon-pic.png"), QSize(40, 30), Qt::red);
  writeImage(m_dir.filePath("icons/list-pic.png"), QSize(48, 48), Qt::blue);
}

// Mode 1 is the one that gets four columns. Mode 7 stands for a value the model does not know and
// has to fall back to a single column, as mode 0 does.
void FileModelDataTest::columnsAndHeader_data() {
  QTest::addColumn<int>("showmode");
  QTest::addColumn<int>("columns");
  QTest::newRow("icon view") << 0 << 1;
  QTest::newRow("details view") << 1 << 4;
  QTest::newRow("unknown mode") << 7 << 1;
}

void FileModelDataTest::columnsAndHeader() {
  QFETCH(int, showmode);
  QFETCH(int, columns);
  ModelRig rig;
  rig.config.showmode = showmode;
  rig.setRows({fileRow("a"), fileRow("d", true)});
  QCOMPARE(rig.model->columnCount(), columns);
  const QModelIndex first = rig.model->index(0, 0);
  // The model is flat. A valid index must report no rows and no columns of its own, or a view
  // would take the entry for a parent with children.
  QCOMPARE(rig.model->rowCount(first), 0);
  QCOMPARE(rig.model->columnCount(first), 0);
  const QStringList titles = {"文件名", "时间", "大小", "时长"};
  // All four sections are asked for in each mode, also those beyond the single column of the icon
  // view, where the title must be empty. The vertical header stays invalid in both cases.
  for (int section = 0; section < 4; ++section) {
    const QVariant text = rig.model->headerData(section, Qt::Horizontal);
    QCOMPARE(text.toString(), showmode == 1 ? titles[section] : QString());
    QVERIFY(!rig.model->headerData(section, Qt::Vertical).isValid());
  }
  const QVariant colour = rig.model->headerData(2, Qt::Horizontal, Qt::ForegroundRole);
  const QVariant align = rig.model->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole);
  if (showmode == 1) {
    QCOMPARE(colour.value<QBrush>().color(), QColor(180, 180, 180, 255));
    QCOMPARE(align.toInt(), int(Qt::AlignCenter));
  } else {
    QVERIFY(!colour.isValid());
    QVERIFY(!align.isValid());
  }
  const Qt::ItemFlags flags = rig.model->flags(first);
  // The bitwise & binds tighter than &&, so each of the four flags is tested on its own and one
  // missing flag fails the check.
  QVERIFY(flags & Qt::ItemIsSelectable && flags & Qt::ItemIsEditable &&
          flags & Qt::ItemIsDragEnabled && flags & Qt::ItemIsEnabled);
  QCOMPARE(rig.model->flags(QModelIndex()), Qt::NoItemFlags);
}

// The station is 3 in every row, so the result turns on the area and the file type. The mark
// belongs to the roots backup/ and safebox/; one level down, at backup/pc9, it is gone. With type
// 7 the name is marked while the tooltip keeps the plain name.
void FileModelDataTest::deregisteredMark_data() {
  QTest::addColumn<QString>("area");
  QTest::addColumn<int>("fileType");
  QTest::addColumn<bool>("marked");
  QTest::addColumn<bool>("tipMarked");
  QTest::newRow("PC backups root") << "backup/" << 7 << true << false;
  QTest::newRow("mobile backups root") << "backup/" << 0 << true << true;
  QTest::newRow("safebox root") << "safebox/" << 6 << true << true;
  QTest::newRow("share root") << "share/" << 5 << false << false;
  QTest::newRow("below the backup root") << "backup/pc9" << 7 << false << false;
}

void FileModelDataTest::deregisteredMark() {
  QFETCH(QString, area);
  QFETCH(int, fileType);
  QFETCH(bool, marked);
  QFETCH(bool, tipMarked);
  ModelRig rig;
  rig.host.setLocation(area, area, 3, fileType);
  VarnekPC::FileInfo gone = fileRow("PC-9", true);
  gone.udelete = 1;
  rig.setRows({gone});
  const QModelIndex index = rig.model->index(0, 0);
  QCOMPARE(index.data().toString(), marked ? QString("PC-9 已注销") : QString("PC-9"));
  // Only the first line of the tooltip is compared. The newline in the expected text matters:
  // without it, the unmarked case would also accept a name followed by the mark.
  QVERIFY(index.data(Qt::ToolTipRole)
              .toString()
              .startsWith(tipMarked ? QString("文件名:PC-9 已注销\n") : QString("文件名:PC-9\n")));
  // The details view parts name and mark with four spaces where the icon view uses one, and it
  // offers no tooltip. The index is fetched anew after resetView() instead of reusing the one
  // taken before it.
  rig.config.showmode = 1;
  rig.model->resetView();
  QCOMPARE(rig.model->index(0, 0).data().toString(),
           marked ? QString("PC-9    已注销") : QString("PC-9"));
  QVERIFY(!rig.model->index(0, 0).data(Qt::ToolTipRole).isValid());
}

// Hours and days appear once they are reached: 75 s is 01:15, and 3725 s = 3600 + 2 * 60 + 5 is
// 01:02:05. 90061 s = 86400 + 3600 + 60 + 1 gives 1:01:01:01, with the day unpadded. A whole day
// keeps its zero hours, and a negative value reads like zero.
void FileModelDataTest::durations_data() {
  QTest::addColumn<int>("seconds");
  QTest::addColumn<QString>("text");
  QTest::newRow("minutes") << 75 << "01:15";
  QTest::newRow("hours") << 3725 << "01:02:05";
  QTest::newRow("days") << 90061 << "1:01:01:01";
  QTest::newRow("a whole day") << 86400 << "1:00:00:00";
  QTest::newRow("unknown") << -1 << "00:00";
  QTest::newRow("zero") << 0 << "00:00";
}

void FileModelDataTest::durations() {
  QFETCH(int, seconds);
  QFETCH(QString, text);
  ModelRig rig;
  rig.config.showmode = 1;
  VarnekPC::FileInfo clip = fileRow("clip.mp4");
  clip.duration = seconds;
  rig.setRows({clip});
  // The rows are already set when the file type changes, so column 3 has to consult the host at
  // each data() call. Type 4 shows the duration; type 3 leaves both text and alignment invalid,
  // although the entry still holds its seconds.
  rig.host.fileType = 4;
  QCOMPARE(rig.model->index(0, 3).data().toString(), text);
  QCOMPARE(rig.model->index(0, 3).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
  rig.host.fileType = 3;
  QVERIFY(!rig.model->index(0, 3).data().isValid());
  QVERIFY(!rig.model->index(0, 3).data(Qt::TextAlignmentRole).isValid());
}

// Units step at 1024, not 1000: 1023 is still bytes and 1024 is the first KB. The details column
// has two decimals and the tooltip one, so 1.5 * 2^30 reads 1.50GB and 1.5GB. The shift by 40
// needs 1LL because an int is too narrow for it.
void FileModelDataTest::sizes_data() {
  QTest::addColumn<double>("size");
  QTest::addColumn<bool>("folder");
  QTest::addColumn<QString>("details");
  QTest::addColumn<QString>("tipSize");
  QTest::newRow("bytes") << 1023.0 << false << "1023B"
                         << "1023B";
  QTest::newRow("one KiB") << 1024.0 << false << "1.00KB"
                           << "1.0KB";
  QTest::newRow("1.5 GiB") << 1.5 * (1 << 30) << false << "1.50GB"
                           << "1.5GB";
  QTest::newRow("one TiB") << double(1LL << 40) << false << "1.00TB"
                           << "1.0TB";
  QTest::newRow("folder") << 4096.0 << true << "-"
                          << "";
}

void FileModelDataTest::sizes() {
  QFETCH(double, size);
  QFETCH(bool, folder);
  QFETCH(QString, details);
  QFETCH(QString, tipSize);
  ModelRig rig;
  VarnekPC::FileInfo info = fileRow("x", folder);
  info.size = size;
  rig.setRows({info});
  const QString tip = rig.model->index(0, 0).data(Qt::ToolTipRole).toString();
  // The newlines on both sides pin the whole size line, so a longer number or another unit cannot
  // pass as a partial match.
  QCOMPARE(tip.contains("\n大小:" + tipSize + "\n"), !folder);
  // The mode is switched after the rows were set and without a reset; the next data() call must
  // already follow it. A folder shows a dash here whatever its size field says, 4096 in this test.
  rig.config.showmode = 1;
  QCOMPARE(rig.model->index(0, 2).data().toString(), details);
}

// POSIX counts offsets west of Greenwich as positive, so <-03>3 is three hours behind UTC and time
// 0 falls on 21:00 of the day before. A file's tooltip says 未知 for it in UTC but gives a date at
// UTC-3: the word depends on the local reading, not on the raw value alone.
void FileModelDataTest::epochTimes_data() {
  QTest::addColumn<QByteArray>("zone");
  QTest::addColumn<QString>("fileTip");
  QTest::addColumn<QString>("shown");
  QTest::newRow("UTC") << QByteArray("UTC0") << "未知"
                       << "1970-01-01 00:00:00";
  QTest::newRow("UTC-3") << QByteArray("<-03>3") << "1969-12-31 21:00:00"
                         << "1969-12-31 21:00:00";
}

void FileModelDataTest::epochTimes() {
  QFETCH(QByteArray, zone);
  QFETCH(QString, fileTip);
  QFETCH(QString, shown);
  // The zone must be in force before the model turns any time into text.
  setTimeZone(zone.constData());
  ModelRig rig;
  rig.setRows({fileRow("a.txt"), fileRow("d", true)});
  // The file's tooltip has three lines and the folder's two, since a folder has no size line. The
  // folder's tooltip and the details column show the epoch as an ordinary date in both zones.
  QCOMPARE(rig.model->index(0, 0).data(Qt::ToolTipRole).toString(),
           "文件名:a.txt\n大小:0B\n修改日期:" + fileTip);
  QCOMPARE(rig.model->index(1, 0).data(Qt::ToolTipRole).toString(), "文件名:d\n修改日期:" + shown);
  rig.config.showmode = 1;
  QCOMPARE(rig.model->index(0, 1).data().toString(), shown);
  QCOMPARE(rig.model->index(1, 1).data().toString(), shown);
  // Puts the zone back to UTC so that the tests after this one do not inherit the row's offset.
  setTimeZone("UTC0");
}

// The cell is 120 x 130 times the scale, cut to whole pixels: at 1.25 the height is 162.5, hence
// 162, and at 1.75 it is 227.5, hence 227. The font does not grow in proportion: 14 * 1.25 would
// be 17.5, yet 16 is expected, so each scale has its own step.
void FileModelDataTest::fontAndCellByScale_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<int>("pixels");
  QTest::addColumn<QSize>("cell");
  QTest::newRow("1.0") << 1.0 << 14 << QSize(120, 130);
  QTest::newRow("1.25") << 1.25 << 16 << QSize(150, 162);
  QTest::newRow("1.5") << 1.5 << 18 << QSize(180, 195);
  QTest::newRow("1.75") << 1.75 << 20 << QSize(210, 227);
  QTest::newRow("2.0") << 2.0 << 24 << QSize(240, 260);
}

void FileModelDataTest::fontAndCellByScale() {
  QFETCH(double, scale);
  QFETCH(int, pixels);
  QFETCH(QSize, cell);
  ModelRig rig;
  rig.config.dpiscale = scale;
  rig.host.iconFolder = m_dir.filePath("icons");
  rig.setRows({fileRow("big.jpg")});
  const QModelIndex index = rig.model->index(0, 0);
  const QFont font = index.data(Qt::FontRole).value<QFont>();
  QCOMPARE(font.pixelSize(), pixels);
  QCOMPARE(font.weight(), 57);
  QCOMPARE(font.family(), QString("微软雅黑"));
  QCOMPARE(index.data(Qt::SizeHintRole).toSize(), cell);
  QCOMPARE(index.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignHCenter | Qt::AlignBottom));
  // The 40 x 30 icon fills the 100 x 85 box at scale 1 as far as its aspect allows.
  const QSize icon = decorationSize(rig, 0);
  // The width is the side that limits the icon: 100 / 40 = 2.5 is less than 85 / 30 = 2.83. At
  // scale 1 that gives 100 x 75, and the width check after this one makes sure the icon was
  // enlarged and not merely small enough.
  QVERIFY(icon.width() <= int(100 * scale) && icon.height() <= int(85 * scale));
  QCOMPARE(icon.width(), int(100 * scale));
  rig.config.showmode = 1;
  for (int column = 0; column < 4; ++column)
    QCOMPARE(rig.model->index(0, column).data(Qt::FontRole).value<QFont>().pixelSize(), pixels);
  // The list icon is square and scales with truncation too: 24 * 1.25 = 30 and 24 * 1.75 = 42. The
  // size hint is for the icon view; in the details view the model gives none.
  QCOMPARE(decorationSize(rig, 0), QSize(int(24 * scale), int(24 * scale)));
  QVERIFY(!rig.model->index(0, 0).data(Qt::SizeHintRole).isValid());
}

// The lock goes to folders directly in safebox/ and to the entry named 保险箱 directly in a PC's
// backup root. The same name one level deeper, or a folder inside safebox/u1, gets the plain icon.
// A file's suffix is matched without regard to case, and a name ending in a dot counts as having
// no suffix.
void FileModelDataTest::iconChoice_data() {
  QTest::addColumn<QString>("area");
  QTest::addColumn<int>("workStation");
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("folder");
  QTest::addColumn<QString>("icon");
  QTest::addColumn<QString>("list");
  const QString lock = ":/iconview/IconView/FolderLock_2x.png";
  const QString folder = ":/iconview/IconView/folder.png";
  const QString listFolder = ":/listview/ListView/folder.png";
  QTest::newRow("safebox root folder") << "safebox/" << 2 << "u1" << true << lock << lock;
  QTest::newRow("safebox entry of a PC") << "backup/pc1" << 3 << "保险箱" << true << lock << lock;
  QTest::newRow("plain folder of a PC") << "backup/pc1" << 3 << "D" << true << folder << listFolder;
  QTest::newRow("safebox name deeper")
      << "backup/pc1/D" << 3 << "保险箱" << true << folder << listFolder;
  QTest::newRow("a phone's safebox folder")
      << "safebox/u1" << 2 << "x" << true << folder << listFolder;
  QTest::newRow("upper-case suffix")
      << "share/" << 1 << "Photo.JPG" << false << ":/iconview/IconView/pic.png"
      << ":/listview/ListView/pic.png";
  QTest::newRow("no suffix") << "share/" << 1 << "noext" << false << ":/iconview/IconView/file.png"
                             << ":/listview/ListView/file.png";
  QTest::newRow("dot at the end") << "share/" << 1 << "x." << false
                                  << ":/iconview/IconView/file.png"
                                  << ":/listview/ListView/file.png";
}

void FileModelDataTest::iconChoice() {
  QFETCH(QString, area);
  QFETCH(int, workStation);
  QFETCH(QString, name);
  QFETCH(bool, folder);
  QFETCH(QString, icon);
  QFETCH(QString, list);
  ModelRig rig;
  rig.host.setLocation(area, area, workStation, 7);
  const VarnekPC::FileInfo info = fileRow(name, folder);
  // iconResource() is called directly with its list flag, so neither the display mode nor an icon
  // folder has to be set up. The lock is the one icon here whose path is the same in both views.
  QCOMPARE(rig.model->iconResource(info, false), icon);
  QCOMPARE(rig.model->iconResource(info, true), list);
}

// The heights tell the outcomes apart. A 200 x 100 thumbnail fits the 100 x 85 box at half size,
// 100 x 50, while the fallback icon of 40 x 30 becomes 100 x 75. Each unusable cache file must end
// in the fallback and not in an empty decoration.
void FileModelDataTest::thumbnails_data() {
  QTest::addColumn<QByteArray>("cached");  // "png": a 200 x 100 picture; else the file's bytes
  QTest::addColumn<QSize>("decoration");
  QTest::newRow("cached picture") << QByteArray("png") << QSize(100, 50);
  QTest::newRow("text in the cache") << QByteArray("not a picture") << QSize(100, 75);
  QTest::newRow("empty cache file") << QByteArray("") << QSize(100, 75);
  QTest::newRow("truncated JPEG") << QByteArray("jpeg") << QSize(100, 75);
  QTest::newRow("no cache file") << QByteArray("none") << QSize(100, 75);
}

void FileModelDataTest::thumbnails() {
  QFETCH(QByteArray, cached);
  QFETCH(QSize, decoration);
  ModelRig rig;
  rig.host.iconFolder = m_dir.filePath("icons");
  VarnekPC::FileInfo photo = fileRow("photo.jpg");
  // The fields are filled in before the cache path is asked for, because the model is later given
  // this same entry and has to arrive at the same file.
  photo.size = 1234;
  photo.showtime = 1.7e9;
  const QString path = thumbnailCachePath(photo);
  QVERIFY(!path.isEmpty());
  // A file left at this path by an earlier run would spoil the row without a cache file, which
  // depends on nothing being there.
  QFile::remove(path);
  if (cached == "png") {
    writeImage(path, QSize(200, 100), Qt::green);
  } else if (cached == "jpeg") {
    // The picture is encoded in memory and only the first third of its bytes is written. The file
    // therefore starts like a real JPEG and breaks off later, a different case from text that
    // fails at the first bytes.
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes.left(bytes.size() / 3));
  } else if (cached != "none") {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(cached);
  }
  rig.setRows({photo});
  QCOMPARE(decorationSize(rig, 0), decoration);
  rig.config.showmode = 1;
  QCOMPARE(decorationSize(rig, 0), QSize(24, 24));  // the list icon, never a thumbnail
  QFile::remove(path);
}

// Works on four rows, 0 to 3. Selecting row 2 sets the anchor there; a range to 0 then flags 0, 1
// and 2 and leaves the anchor alone. A range back to 2 shrinks the selection to that row, so a
// range replaces the previous one instead of adding to it.
void FileModelDataTest::selectionFlags() {
  ModelRig rig;
  rig.setRows({fileRow("d", true), fileRow("f1"), fileRow("f2"), fileRow("f3")});
  const auto flagged = [&] {
    QList<int> rows;
    for (int row = 0; row < rig.model->rowCount(); ++row)
      if (rig.model->fileAt(row).selected) rows << row;
    return rows;
  };
  rig.model->selectRow(2);
  rig.model->selectRange(0);
  QCOMPARE(flagged(), QList<int>({0, 1, 2}));
  QCOMPARE(rig.model->anchor(), 2);
  QCOMPARE(rig.model->selectedCount(), 3);
  rig.model->selectRange(2);
  QCOMPARE(flagged(), QList<int>({2}));
  // Row 9 lies past the end and -1 before the start. These calls must change neither the flags nor
  // the anchor; a moved anchor would make the next range start at a row that does not exist.
  rig.model->selectRow(9);
  rig.model->selectRow(-1);
  rig.model->selectRange(9);
  rig.model->deselectRow(-1);
  QCOMPARE(flagged(), QList<int>({2}));
  QCOMPARE(rig.model->anchor(), 2);
  rig.model->selectRow(3);
  // Row 2 is no longer the anchor at this point, and clearing it must not pull the anchor away
  // from row 3.
  rig.model->deselectRow(2);
  QCOMPARE(rig.model->anchor(), 3);
  QCOMPARE(flagged(), QList<int>({3}));
  QCOMPARE(rig.model->selectedFiles().size(), 1);
  QCOMPARE(rig.model->selectedFiles().first().name, QString("f3"));
}

// The word for folder is used when a single folder is selected. Four folders are counted with the
// word for files, as is an empty selection.
void FileModelDataTest::selectAllStatus_data() {
  QTest::addColumn<int>("files");
  QTest::addColumn<bool>("folder");
  QTest::addColumn<QString>("status");
  QTest::newRow("empty") << 0 << false << "选中0个文件|5000";
  QTest::newRow("one folder") << 1 << true << "选中1个文件夹|5000";
  QTest::newRow("one file") << 1 << false << "选中1个文件|5000";
  QTest::newRow("four rows") << 4 << true << "选中4个文件|5000";
}

void FileModelDataTest::selectAllStatus() {
  QFETCH(int, files);
  QFETCH(bool, folder);
  QFETCH(QString, status);
  ModelRig rig;
  VarnekPC::FileInfoList rows;
  for (int i = 0; i < files; ++i) rows << fileRow(QString::number(i), folder);
  rig.setRows(rows);
  rig.model->selectAll();
  QCOMPARE(statusOf(rig.host), status);
  QCOMPARE(rig.model->selectedCount(), files);
  rig.model->clearSelection();
  QCOMPARE(statusOf(rig.host), QString("|0"));
  QCOMPARE(rig.model->selectedCount(), 0);
  rig.host.hasStatus = false;
  rig.model->selectAll();  // no status line: nothing to show, no crash
}

// In the details view the selection is Qt's, read in that view's order.
void FileModelDataTest::detailsSelection() {
  ModelRig rig;
  rig.config.showmode = 1;
  rig.setRows({fileRow("a"), fileRow("b"), fileRow("c")});
  QItemSelectionModel selection(rig.model.get());
  rig.model->setDetailsSelection(&selection);
  rig.model->selectRow(0);  // the icon view's flags do not count here
  // Select without Clear adds to what is selected, and Rows extends it over all four columns, so
  // the expected count of 2 is in rows, not cells. Row 2 is picked before row 1, which is why the
  // names come back as cb and not in row order.
  selection.select(rig.model->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  selection.select(rig.model->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QCOMPARE(rig.model->selectedCount(), 2);
  const VarnekPC::FileInfoList chosen = rig.model->selectedFiles();
  QCOMPARE(chosen.size(), 2);
  QCOMPARE(chosen[0].name + chosen[1].name, QString("cb"));
  // Mode 2 is neither the icon view nor the details view. Nothing was deselected since the checks
  // above, yet the model must report no selection at all.
  rig.config.showmode = 2;
  QCOMPARE(rig.model->selectedCount(), 0);
  QVERIFY(rig.model->selectedFiles().isEmpty());
}

void FileModelDataTest::delegateFrame() {
  ModelRig rig;
  rig.host.iconFolder = m_dir.filePath("icons");
  rig.setRows({fileRow("a.txt"), fileRow("b.txt")});
  QListView view;
  view.setModel(rig.model.get());
  FileDelegate delegate(&view);
  rig.model->selectRow(0);
  // Paints one cell into an image without showing the view. Both calls use the same option, with
  // no selected state set in it, so a difference between the two images has to come from the row,
  // whose flag selectRow() set.
  const auto paintCell = [&](int row) {
    QImage image(150, 162, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.rect = QRect(0, 0, 150, 162);
    option.decorationPosition = QStyleOptionViewItem::Top;
    option.decorationSize = QSize(100, 85);
    delegate.paint(&painter, option, rig.model->index(row, 0));
    return image;
  };
  const QImage selected = paintCell(0);
  // The points at y 0 and y 161 are the middle of the top and bottom edges of the 162 pixel high
  // cell and must have the border colour. The point at 3, 3 lies just inside the border and must
  // have the fill.
  QCOMPARE(QColor(selected.pixel(75, 0)), QColor("#3C5389"));
  QCOMPARE(QColor(selected.pixel(3, 3)), QColor("#2C3449"));
  QCOMPARE(QColor(selected.pixel(75, 161)), QColor("#3C5389"));
  const QImage plain = paintCell(1);
  // The unselected cell is checked at the same three points for the absence of both colours. It is
  // not required to be white, so the style may paint a background of its own.
  for (const QPoint& at : {QPoint(75, 0), QPoint(3, 3), QPoint(75, 161)}) {
    QVERIFY(QColor(plain.pixel(at)) != QColor("#3C5389"));
    QVERIFY(QColor(plain.pixel(at)) != QColor("#2C3449"));
  }
}

// The test needs the application object that QTEST_MAIN creates, since pixmaps and widgets cannot
// be used without one. The class is declared in a .cpp, so its moc code has to be included after
// it for the Q_OBJECT parts to link.
QTEST_MAIN(FileModelDataTest)
#include "file_model_data_qtest.moc"
