// The right-click menus: which entries each builder shows for a place and a selection, the
// checks taken from the settings, the usage event and the style by scale.
#include <QtTest>

#include "desktop/browser/file_menu.h"
#include "desktop/browser/model_test_support.h"
#include "desktop/browser/view_test_support.h"

using browser_testing::fileRow;
using view_testing::menuEntries;

// Compares whole menus as text. In the expected strings "*" marks a checked entry, "(d)" a
// disabled one, "-" a separator and "none" a null menu; a hidden entry is left out.
class FileMenuTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { browser_testing::useTestFolders(m_dir); }
  // Runs before every data row, so a scale or sort key set by one row can't leak into the next.
  // The host is not reset: a test that depends on the place sets its own location.
  void init() {
    m_config.showmode = 0;
    m_config.sorttypeone = 0;
    m_config.sorttypetwo = 0;
    m_config.dpiscale = 1.0;
  }

  void itemMenu_data();
  void itemMenu();
  void blankMenu_data();
  void blankMenu();
  void checksFollowSettings_data();
  void checksFollowSettings();
  void simpleMenu();
  void everyBuildRecordsOneUsageEvent();
  void actionsEmitTheirSignals();
  void styleByScale_data();
  void styleByScale();

 private:
  QTemporaryDir m_dir;
  FakeHost m_host;
  SettingsStore m_config;
};

// `work` and `fileType` are the raw numbers the host holds; `work` goes through workStationOf
// before it reaches the builder.
void FileMenuTest::itemMenu_data() {
  QTest::addColumn<int>("work");
  QTest::addColumn<int>("fileType");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QStringList>("paths");  // of the selected files
  QTest::addColumn<QString>("entries");
  const QStringList two = {"share/a", "share/b"};
  QTest::newRow("two files in a PC backup")
      << 3 << 7 << "backup/pc1/D/" << QStringList{"backup/pc1/D/a", "backup/pc1/D/b"} << "none";
  QTest::newRow("two shared items") << 1 << 5 << "share/" << two << "取消共享";
  // The path is not exactly "share/", so the unshare entry stays in the menu but is disabled.
  QTest::newRow("two files inside a share") << 1 << 5 << "/srv/S/" << two << "取消共享(d)";
  QTest::newRow("one shared item")
      << 1 << 5 << "share/" << QStringList{"/srv/S"} << "打开, 取消共享, 打开文件位置, 属性";
  QTest::newRow("one file in a safebox")
      << 2 << 6 << "safebox/u1/" << QStringList{"safebox/u1/a.txt"} << "打开";
  // The station here is a category, so only the file's own path keeps the attributes entry out.
  QTest::newRow("a safebox path in a category")
      << 0 << 2 << "backup/u1/图片/" << QStringList{"safebox/u1/p.jpg"} << "打开";
  QTest::newRow("one file in a PC backup")
      << 3 << 7 << "backup/pc1/D/" << QStringList{"backup/pc1/D/a"} << "打开, 属性";
  // With no file the count is 0, which drops every entry that needs exactly one; unsharing depends
  // on the station alone and remains.
  QTest::newRow("nothing selected in a share") << 1 << 5 << "share/" << QStringList{} << "取消共享";
}

void FileMenuTest::itemMenu() {
  QFETCH(int, work);
  QFETCH(int, fileType);
  QFETCH(QString, path);
  QFETCH(QStringList, paths);
  QFETCH(QString, entries);
  m_host.setLocation(path, path, work, fileType);
  VarnekPC::FileInfoList files;
  // The row is made from the last path section ("share/a" gives "a"), then gets the full path,
  // which itemMenu tests for its safebox prefix.
  for (const QString& p : paths) {
    VarnekPC::FileInfo info = fileRow(p.section('/', -1));
    info.path = p;
    files << info;
  }
  // The menu has no parent, so the pointer must own it; it also holds the null that several files
  // outside the share area give.
  std::unique_ptr<FileMenu> menu(
      FileMenu::itemMenu(files, workStationOf(work), &m_host, &m_config, nullptr));
  QCOMPARE(menuEntries(menu.get()), entries);
}

// `area` and `path` are separate because blankMenu reads both: the parts of `area` decide on
// sorting, while `path` alone enables the share entries. An empty `sort` means that no sort
// sub-menu is expected.
void FileMenuTest::blankMenu_data() {
  QTest::addColumn<int>("work");
  QTest::addColumn<int>("fileType");
  QTest::addColumn<QString>("area");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("entries");
  QTest::addColumn<QString>("sort");  // the sort sub-menu's entries
  const QString viewOnly = "刷新, 查看";
  const QString withSort = "刷新, 查看, 排序方式";
  const QString uploadKeys = "文件名*, 大小, 上传时间, -, 升序*, 降序";
  QTest::newRow("share top") << 1 << 5 << "share/"
                             << "share/"
                             << "添加共享文件, 添加共享文件夹, " + withSort
                             << "文件名*, 大小, 时间, -, 升序*, 降序";
  // Sharing is disabled below the top, yet sorting stays: the share station has no depth limit.
  QTest::newRow("inside a share") << 1 << 5 << "/srv/S/"
                                  << "share/S/"
                                  << "添加共享文件(d), 添加共享文件夹(d), " + withSort
                                  << "文件名*, 大小, 时间, -, 升序*, 降序";
  QTest::newRow("PC backups root") << 3 << 7 << "backup/"
                                   << "backup/" << viewOnly << "";
  // Two parts fail the backup rule of more than two; the next row, with three, passes it.
  QTest::newRow("a PC's top") << 3 << 7 << "backup/pc1"
                              << "backup/pc1/" << viewOnly << "";
  QTest::newRow("inside a PC") << 3 << 7 << "backup/pc1/D/"
                               << "backup/pc1/D/" << withSort << uploadKeys;
  QTest::newRow("safebox clients") << 2 << 6 << "safebox/"
                                   << "safebox/" << viewOnly << "";
  // The safebox rule is one level looser: two parts are enough here, where a PC backup needs
  // three.
  QTest::newRow("a safebox") << 2 << 6 << "safebox/u1/"
                             << "safebox/u1/" << withSort << uploadKeys;
  // The category station sets no limit of its own; file type 0 with one part is what removes
  // sorting.
  QTest::newRow("mobile root") << 0 << 0 << "backup/"
                               << "backup/" << viewOnly << "";
  QTest::newRow("mobile pictures") << 0 << 0 << "backup/u1/图片/"
                                   << "backup/u1/图片/" << withSort << uploadKeys;
  // One part is enough here, since the depth rule for categories applies to mobile backups alone.
  // The video type also brings out the duration key.
  QTest::newRow("video category") << 0 << 4 << "backup/"
                                  << "backup/" << withSort
                                  << "文件名*, 大小, 上传时间, 时长, -, 升序*, 降序";
  // An empty area splits into 0 parts and still sorts, because neither depth rule covers this
  // station and type.
  QTest::newRow("empty area") << 0 << 1 << ""
                              << "" << withSort << uploadKeys;
}

void FileMenuTest::blankMenu() {
  QFETCH(int, work);
  QFETCH(int, fileType);
  QFETCH(QString, area);
  QFETCH(QString, path);
  QFETCH(QString, entries);
  QFETCH(QString, sort);
  m_host.setLocation(area, path, work, fileType);
  std::unique_ptr<FileMenu> menu(
      FileMenu::blankMenu(workStationOf(work), &m_host, &m_config, nullptr));
  QCOMPARE(menuEntries(menu.get()), entries);
  // init sets `showmode` to 0, so the grid holds the check whatever the place.
  QCOMPARE(menuEntries(menu->viewMenu()), QString("网格*, 列表"));
  // The sub-menu exists even when it isn't attached, so its text is compared only where the row
  // expects it to be shown.
  if (!sort.isEmpty()) QCOMPARE(menuEntries(menu->sortMenu()), sort);
}

// Saved keys count 0 name, 1 time, 2 size and 3 duration, while the menu lists size before time; a
// row's number is therefore not the entry's position.
void FileMenuTest::checksFollowSettings_data() {
  QTest::addColumn<int>("fileType");
  QTest::addColumn<int>("showmode");
  QTest::addColumn<int>("sorttypeone");
  QTest::addColumn<int>("sorttypetwo");
  QTest::addColumn<QString>("view");
  QTest::addColumn<QString>("sort");
  QTest::newRow("list, time descending") << 1 << 1 << 1 << 1 << "网格, 列表*"
                                         << "文件名, 大小, 上传时间*, -, 升序, 降序*";
  QTest::newRow("size") << 1 << 0 << 2 << 0 << "网格*, 列表"
                        << "文件名, 大小*, 上传时间, -, 升序*, 降序";
  QTest::newRow("duration in video") << 4 << 0 << 3 << 0 << "网格*, 列表"
                                     << "文件名, 大小, 上传时间, 时长*, -, 升序*, 降序";
  // The hidden duration key holds the check: no visible key is checked.
  QTest::newRow("duration outside video") << 1 << 0 << 3 << 0 << "网格*, 列表"
                                          << "文件名, 大小, 上传时间, -, 升序*, 降序";
  // 7 is no known view, 9 lies past the four keys and 5 is neither order, so the checks made in
  // the constructor stand.
  QTest::newRow("unknown values keep the defaults") << 1 << 7 << 9 << 5 << "网格*, 列表"
                                                    << "文件名*, 大小, 上传时间, -, 升序*, 降序";
}

void FileMenuTest::checksFollowSettings() {
  QFETCH(int, fileType);
  QFETCH(int, showmode);
  QFETCH(int, sorttypeone);
  QFETCH(int, sorttypetwo);
  QFETCH(QString, view);
  QFETCH(QString, sort);
  m_config.showmode = showmode;
  m_config.sorttypeone = sorttypeone;
  m_config.sorttypetwo = sorttypetwo;
  // This area has one part, which suits the types used here (1 and 4). With type 0 blankMenu would
  // skip checkSort and the sort checks would stay at their defaults.
  m_host.setLocation("backup/", "backup/", 0, fileType);
  std::unique_ptr<FileMenu> menu(
      FileMenu::blankMenu(WorkStation::kCategory, &m_host, &m_config, nullptr));
  QCOMPARE(menuEntries(menu->viewMenu()), view);
  QCOMPARE(menuEntries(menu->sortMenu()), sort);
  // Asks the action itself, since the entry text leaves out a hidden duration key and couldn't
  // show that it holds the check.
  QCOMPARE(menu->byDurationAction()->isChecked(), sorttypeone == 3);
}

void FileMenuTest::simpleMenu() {
  std::unique_ptr<FileMenu> item(FileMenu::simpleMenu(true, &m_host, &m_config, nullptr));
  std::unique_ptr<FileMenu> blank(FileMenu::simpleMenu(false, &m_host, &m_config, nullptr));
  QCOMPARE(menuEntries(item.get()), QString("打开, 属性"));
  QCOMPARE(menuEntries(blank.get()), QString("刷新"));
}

// The usage file is shared by the whole test class, and earlier builds have already written to it;
// without the removal the count of 3 would include theirs.
void FileMenuTest::everyBuildRecordsOneUsageEvent() {
  QFile::remove(m_dir.filePath("usage.jsonl"));
  m_host.setLocation("backup/pc1/D/", "backup/pc1/D/", 3, 7);
  const VarnekPC::FileInfoList two = {fileRow("a"), fileRow("b")};
  delete FileMenu::simpleMenu(true, &m_host, &m_config, nullptr);
  delete FileMenu::blankMenu(WorkStation::kBackup, &m_host, &m_config, nullptr);
  // Three builder calls make only two menus, but the event is recorded before the null return, so
  // three events are due.
  QVERIFY(!FileMenu::itemMenu(two, WorkStation::kBackup, &m_host, &m_config,
                              nullptr));  // none, yet recorded
  const QList<QJsonArray> events = browser_testing::usageEvents(m_dir);
  QCOMPARE(events.size(), 3);
  for (const QJsonArray& event : events) {
    QCOMPARE(event.at(0).toString(), QString("srvaction"));
    QCOMPARE(event.at(1).toString(), QString("toolbar"));
    QCOMPARE(event.at(2).toArray(), (QJsonArray{QJsonArray{"7", "右键菜单"}}));
  }
}

// Pairs each action with its signal by name, so a swapped connection in the constructor shows up
// as a count of 0.
void FileMenuTest::actionsEmitTheirSignals() {
  FileMenu menu(&m_config);
  const QList<QPair<QAction*, const char*>> rows = {
      {menu.openAction(), SIGNAL(open())},
      {menu.addShareFileAction(), SIGNAL(addsharefile())},
      {menu.addShareDirAction(), SIGNAL(addsharedir())},
      {menu.unshareAction(), SIGNAL(delfile())},
      {menu.refreshAction(), SIGNAL(refresh())},
      {menu.attributeAction(), SIGNAL(attribute())},
      {menu.openSpaceAction(), SIGNAL(openspace())},
      {menu.gridAction(), SIGNAL(showicon())},
      {menu.listAction(), SIGNAL(showlist())},
      {menu.byNameAction(), SIGNAL(sortbyname())},
      {menu.bySizeAction(), SIGNAL(sortbysize())},
      {menu.byTimeAction(), SIGNAL(sortbytime())},
      {menu.upAction(), SIGNAL(sortup())},
      {menu.downAction(), SIGNAL(sortdown())},
      {menu.byDurationAction(), SIGNAL(sortByDurationSignal())},
  };
  // The spy is new for each row and counts just that trigger. Entries already checked, such as the
  // grid, must still signal, and so must the hidden duration key.
  for (const auto& row : rows) {
    QSignalSpy spy(&menu, row.second);
    row.first->trigger();
    QVERIFY2(spy.count() == 1, row.second);
  }
  // Deleting the menu deletes its actions and sub-menus.
  QCOMPARE(menu.sortMenu()->parent(), &menu);
  // The key shows in the sort sub-menu but belongs to the outer menu, as do the entries that no
  // builder attached.
  QCOMPARE(menu.byNameAction()->parent(), &menu);
}

// The 2x sheet doubles the items' padding with their text, and the sub-menu arrow keeps off the
// menu's border.
void FileMenuTest::styleByScale_data() {
  // The rows sit on both sides of the limit: 1.5 must keep the 30px entries and 1.51 must already
  // give 50px.
  QTest::addColumn<double>("scale");
  QTest::addColumn<QString>("height");
  QTest::addColumn<QString>("padding");
  const QString normal = "padding: 0px 43px 0px 30px", large = "padding: 0px 86px 0px 60px";
  QTest::newRow("1.0") << 1.0 << "height: 30px" << normal;
  QTest::newRow("1.5 stays normal") << 1.5 << "height: 30px" << normal;
  QTest::newRow("1.51") << 1.51 << "height: 50px" << large;
  QTest::newRow("3.0") << 3.0 << "height: 50px" << large;
}

void FileMenuTest::styleByScale() {
  QFETCH(double, scale);
  QFETCH(QString, height);
  QFETCH(QString, padding);
  // Set before the menu is built, because the constructor reads the scale once and a later change
  // would not restyle it.
  m_config.dpiscale = scale;
  FileMenu menu(&m_config);
  QVERIFY(menu.styleSheet().contains(height));
  QVERIFY(menu.styleSheet().contains(padding));
  QVERIFY(menu.styleSheet().contains(scale > 1.5 ? "margin-right: 20px" : "margin-right: 10px"));
  QCOMPARE(menu.cursor().shape(), Qt::ArrowCursor);
}

// Creates the QApplication before the test object, which the widgets inside `m_host` need.
QTEST_MAIN(FileMenuTest)
#include "file_menu_qtest.moc"
