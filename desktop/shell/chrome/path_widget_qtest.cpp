// The browser tool bar: which parts show per file type, where sorting is allowed, the category
// buttons' view changes, the sort menu, the document filter, clicks during a listing and sizes
// per DPI scale.
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "desktop/browser/path_group.h"
#include "desktop/shell/chrome/chrome_test_support.h"
#include "desktop/shell/chrome/path_widget.h"
#include "desktop/widgets/sort_menu.h"
#include "desktop/widgets/spush_button.h"

namespace {

// "middle device pictures audio documents path" as 1 (not hidden) or 0.
QString shownParts(PathWidget& bar) {
  // The order here fixes the meaning of the expected strings: "1 1 0 0 1 0" is the middle part,
  // the device box and the document group. isHidden() reports a widget's own hide state, so a part
  // inside a hidden parent still counts as 1.
  QStringList out;
  for (QWidget* w : {bar.middle(), bar.deviceBox(), bar.pictureGroup(), bar.audioGroup(),
                     bar.documentGroup(), static_cast<QWidget*>(bar.pathGroup())})
    out << (w->isHidden() ? "0" : "1");
  return out.join(' ');
}

// Runs `open` and closes the popup it shows from a timer; `seen` runs on the open popup.
// Returns whether a popup was shown at all. The menus run exec(): once `open` returns, the popup
// has come and gone, or none was shown.
bool withPopup(const std::function<void()>& open, const std::function<void(QWidget*)>& seen) {
  bool shown = false;
  QTimer timer;
  timer.setInterval(20);
  // While `open` blocks in the menu's exec(), the menu's own event loop delivers these timeouts;
  // that is how code here can act on the open popup.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* popup = QApplication::activePopupWidget();
    // Nothing is open yet, so the next tick 20 ms later tries again.
    if (!popup) return;
    shown = true;
    // Stopped before `seen` runs, so a callback that processes events cannot be entered a second
    // time.
    timer.stop();
    if (seen) seen(popup);
    popup->close();
  });
  timer.start();
  open();
  // Needed when no popup came up: the timer would otherwise still be running and could close a
  // later one.
  timer.stop();
  return shown;
}

}  // namespace

// Qt Test runs the private slots in order, with init() and cleanup() around each run, so every
// data row gets a new world and a new bar. A slot ending in _data fills the table for the slot of
// the same name without the suffix. The world records the calls the bar makes on its host in
// host.calls, which most tests compare as a whole list.
class PathWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void partsShownPerFileType_data();
  void partsShownPerFileType();
  void folderPlacesLeaveSortAsItWas();
  void sortingPerPlace_data();
  void sortingPerPlace();
  void categoryButtons_data();
  void categoryButtons();
  void leavingTheTimelineSendsNoViewChange_data();
  void leavingTheTimelineSendsNoViewChange();
  void sortMenuTextsAndPosition_data();
  void sortMenuTextsAndPosition();
  void sortMenuChoiceReachesTheWindow();
  void documentFilterRefreshesOnce();
  void clicksDuringAListingDoNothing();
  void viewModeButtonOffersTheOtherMode();
  void sizesPerScale_data();
  void sizesPerScale();

 private:
  // Only moves the host's recorded place; the bar learns of it when a test calls fileTypeChanged()
  // or handlePathChanged(), or when the bar looks at the place itself.
  void place(const QString& area, int work, int type) {
    m_world->host.place.setLocation(area, area, work, type);
  }

  // Declared before the bar so that it is destroyed after it: the bar holds pointers to the host,
  // settings and error handler in here.
  std::unique_ptr<ChromeWorld> m_world;
  std::unique_ptr<PathWidget> m_bar;
};

void PathWidgetTest::init() {
  m_world = std::make_unique<ChromeWorld>();
  m_bar = std::make_unique<PathWidget>(&m_world->host, &m_world->config, &m_world->errors,
                                       &m_world->host.window);
  m_bar->setDpiScale(1.0);
  m_bar->resize(500, 45);  // the menu fits the offscreen screen at its corner
  m_world->host.window.show();
  // Mouse clicks, popups and global positions need a window that is really on screen.
  QVERIFY(QTest::qWaitForWindowExposed(&m_world->host.window));
}

// The bar goes first. It points into the world and is given the world's window as parent, so
// destroying the window first would delete the bar a second time through m_bar.
void PathWidgetTest::cleanup() {
  m_bar.reset();
  m_world.reset();
}

// The "parts" column is in the order of shownParts(). Sorting is expected off in the timeline and
// in the singer view, and on in the other rows.
void PathWidgetTest::partsShownPerFileType_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<bool>("timeAxis");
  QTest::addColumn<int>("audioGroup");
  QTest::addColumn<QString>("parts");
  QTest::addColumn<bool>("sortEnabled");
  QTest::newRow("documents") << 1 << false << 0 << "1 1 0 0 1 0" << true;
  QTest::newRow("pictures") << 2 << false << 0 << "1 1 1 0 0 0" << true;
  QTest::newRow("pictures timeline") << 2 << true << 0 << "1 1 1 0 0 0" << false;
  QTest::newRow("video") << 4 << false << 0 << "1 1 1 0 0 0" << true;
  QTest::newRow("video timeline") << 4 << true << 0 << "1 1 1 0 0 0" << false;
  QTest::newRow("audio all") << 3 << false << 0 << "1 1 0 1 0 0" << true;
  QTest::newRow("audio singer") << 3 << false << 1 << "1 1 0 1 0 0" << false;
  // These four types share one layout: only the path is shown.
  for (int type : {0, 5, 6, 7})
    QTest::newRow(qPrintable(QStringLiteral("folder place %1").arg(type)))
        << type << false << 0 << "0 0 0 0 0 1" << true;
}

void PathWidgetTest::partsShownPerFileType() {
  QFETCH(int, type);
  QFETCH(bool, timeAxis);
  QFETCH(int, audioGroup);
  QFETCH(QString, parts);
  QFETCH(bool, sortEnabled);
  m_world->config.istimeaxis = timeAxis;
  m_world->config.audiogroup = audioGroup;
  place("backup/", type == 0 ? 0 : 3, type);
  // The text passed in fits no type on purpose: the layout has to follow the host's place instead.
  m_bar->fileTypeChanged("ignored");
  QCOMPARE(shownParts(*m_bar), parts);
  QCOMPARE(m_bar->sortButton()->isEnabled(), sortEnabled);
  QCOMPARE(m_bar->viewModeButton()->isEnabled(), sortEnabled);
  // The header is first switched to sortable even in the timeline rows, where the two buttons end
  // up disabled.
  QCOMPARE(m_world->host.calls.first(), QString("setHeaderSortEnabled 1"));
  // A visible group is not enough; the button inside it that belongs to this type must be unhidden
  // too. Types 2 and 4 share the picture group.
  if (type == 2 || type == 4) QVERIFY(!m_bar->categoryButton("btnTimeAxis")->isHidden());
  if (type == 3) QVERIFY(!m_bar->categoryButton("btnSinger")->isHidden());
}

// The timeline disables both buttons, and fileTypeChanged() for a folder place must not enable
// them again. In sortingPerPlace() it is handlePathChanged() that decides for such places.
void PathWidgetTest::folderPlacesLeaveSortAsItWas() {
  m_world->config.istimeaxis = true;
  place("backup/", 0, 2);
  m_bar->fileTypeChanged("pic");
  QVERIFY(!m_bar->sortButton()->isEnabled());
  place("share/", 1, 5);
  m_bar->fileTypeChanged("pc");
  QVERIFY(!m_bar->sortButton()->isEnabled());
  QVERIFY(!m_bar->viewModeButton()->isEnabled());
}

// Where the root ends differs by place: "backup/U1/" still counts as a root for work 3, while
// "safebox/U1/" is already a folder that can be sorted. The share root can be sorted as it is.
void PathWidgetTest::sortingPerPlace_data() {
  QTest::addColumn<QString>("area");
  QTest::addColumn<int>("work");
  QTest::addColumn<int>("type");
  QTest::addColumn<bool>("sortEnabled");
  QTest::newRow("backup root") << "backup/" << 3 << 7 << false;
  QTest::newRow("device root") << "backup/U1/" << 3 << 7 << false;
  QTest::newRow("device folder") << "backup/U1/x/" << 3 << 7 << true;
  QTest::newRow("mobile root") << "backup/" << 0 << 0 << false;
  QTest::newRow("mobile folder") << "backup/M1/DCIM/" << 0 << 0 << true;
  QTest::newRow("safebox root") << "safebox/" << 2 << 6 << false;
  QTest::newRow("safebox folder") << "safebox/U1/" << 2 << 6 << true;
  QTest::newRow("share root") << "share/" << 1 << 5 << true;
}

void PathWidgetTest::sortingPerPlace() {
  QFETCH(QString, area);
  QFETCH(int, work);
  QFETCH(int, type);
  QFETCH(bool, sortEnabled);
  // Disabled beforehand, so that finding it enabled below proves handlePathChanged() switched it
  // on.
  m_bar->viewModeButton()->setEnabled(false);
  place(area, work, type);
  m_bar->handlePathChanged(area, area, workStationOf(work), PathChangedReason::kArea);
  QCOMPARE(m_bar->sortButton()->isEnabled(), sortEnabled);
  QVERIFY(m_bar->viewModeButton()->isEnabled());
  // Compares the whole list: exactly one call, ending in 1 or 0 for the expected state.
  QCOMPARE(m_world->host.calls,
           QStringList{QStringLiteral("setHeaderSortEnabled %1").arg(sortEnabled)});
  // Only the first flag, the middle part, is compared; the parts inside it may keep their own
  // state.
  QCOMPARE(shownParts(*m_bar).left(1), QString("0"));
  QVERIFY(!m_bar->pathGroup()->isHidden());
}

// The "view" column is the number sent with OnViewChangedSignal: 2 for the timeline, 3 for
// singers, 4 for albums. The way back to everything sends 1.
void PathWidgetTest::categoryButtons_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("button");
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<bool>("timeAxis");
  QTest::addColumn<int>("audioGroup");
  QTest::addColumn<int>("view");
  QTest::newRow("timeline") << 2 << "btnTimeAxis" << false << true << 0 << 2;
  QTest::newRow("singer") << 3 << "btnSinger" << false << false << 1 << 3;
  QTest::newRow("album") << 3 << "btnAlbum" << false << false << 2 << 4;
}

// Each choice sets its setting and the view; "全部" afterwards undoes both.
void PathWidgetTest::categoryButtons() {
  QFETCH(int, type);
  QFETCH(QString, button);
  QFETCH(bool, enabled);
  QFETCH(bool, timeAxis);
  QFETCH(int, audioGroup);
  QFETCH(int, view);
  place("backup/", 0, type);
  m_bar->fileTypeChanged("x");
  // The spy starts after fileTypeChanged(), so only signals caused by the clicks are counted.
  QSignalSpy views(m_bar.get(), &PathWidget::OnViewChangedSignal);
  m_bar->categoryButton(button)->click();
  QCOMPARE(views.size(), 1);
  // The signal carries a char, so the expected number is converted as well. takeFirst() also
  // empties the spy, which lets the second half count from zero again.
  QCOMPARE(views.takeFirst().at(0).value<char>(), char(view));
  QCOMPARE(m_bar->sortButton()->isEnabled(), enabled);
  QCOMPARE(m_bar->viewModeButton()->isEnabled(), enabled);
  QCOMPARE(m_world->config.istimeaxis, timeAxis);
  QCOMPARE(int(m_world->config.audiogroup), audioGroup);

  // Audio has its own "all" button; pictures and video share btnAll.
  m_bar->categoryButton(type == 3 ? "btnAudioAll" : "btnAll")->click();
  QCOMPARE(views.size(), 1);
  QCOMPARE(views.takeFirst().at(0).value<char>(), char(1));
  QVERIFY(m_bar->sortButton()->isEnabled());
  QVERIFY(!m_world->config.istimeaxis);
  QCOMPARE(int(m_world->config.audiogroup), 0);
}

void PathWidgetTest::leavingTheTimelineSendsNoViewChange_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("chosen");
  QTest::addColumn<QString>("all");
  QTest::newRow("pictures") << 2 << "btnTimeAxis"
                            << "btnAll";
  QTest::newRow("video") << 4 << "btnTimeAxis"
                         << "btnAll";
  QTest::newRow("audio") << 3 << "btnAlbum"
                         << "btnAudioAll";
}

// leaveTimelineMode() must bring back the same state as a click on the "all" button, with its
// button checked, sorting on and both settings cleared, but without announcing a view change.
void PathWidgetTest::leavingTheTimelineSendsNoViewChange() {
  QFETCH(int, type);
  QFETCH(QString, chosen);
  QFETCH(QString, all);
  place("backup/", 0, type);
  m_bar->fileTypeChanged("x");
  m_bar->categoryButton(chosen)->click();
  // Created after the first click, whose own signal would otherwise be counted.
  QSignalSpy views(m_bar.get(), &PathWidget::OnViewChangedSignal);
  m_bar->leaveTimelineMode();
  QVERIFY(m_bar->categoryButton(all)->isChecked());
  QVERIFY(m_bar->sortButton()->isEnabled());
  QVERIFY(!m_world->config.istimeaxis);
  QCOMPARE(int(m_world->config.audiogroup), 0);
  QCOMPARE(views.size(), 0);
  // The group still reacts to the user afterwards.
  m_bar->categoryButton(chosen)->click();
  QCOMPARE(views.size(), 1);
}

// The time entry reads "时间" for the share place and "上传时间" for the three others; the duration
// entry shows for video only.
void PathWidgetTest::sortMenuTextsAndPosition_data() {
  QTest::addColumn<int>("work");
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("timeText");
  QTest::addColumn<bool>("duration");
  QTest::newRow("share") << 1 << 5 << "时间" << false;
  QTest::newRow("pc backups") << 3 << 7 << "上传时间" << false;
  QTest::newRow("video") << 0 << 4 << "上传时间" << true;
  QTest::newRow("audio") << 0 << 3 << "上传时间" << false;
}

void PathWidgetTest::sortMenuTextsAndPosition() {
  QFETCH(int, work);
  QFETCH(int, type);
  QFETCH(QString, timeText);
  QFETCH(bool, duration);
  // These two stored values must come back as checks in the menu: 2 as the size entry and 1 as
  // descending, tested below.
  m_world->config.sorttypeone = 2;
  m_world->config.sorttypetwo = 1;
  place("share/", work, type);
  m_bar->move(0, 0);
  // With the bar 500 px wide, topRight() is (499, 0), as QRect counts its right edge inclusively.
  // The menu's corner is then expected at (409, 45) in the bar, just below its 45 px height.
  const QPoint expected = m_bar->mapToGlobal(m_bar->rect().topRight() + QPoint(-90, 45));
  SortMenu* menu = m_bar->sortMenu();
  QPoint at;
  // The position is taken while the menu is open; the texts and checks are read from the menu
  // object after it has closed.
  QVERIFY(withPopup([&] { QTest::mouseClick(m_bar->sortButton(), Qt::LeftButton); },
                    [&](QWidget* popup) { at = popup->pos(); }));
  QCOMPARE(at, expected);
  QCOMPARE(menu->timeAction()->text(), timeText);
  QCOMPARE(menu->durationAction()->isVisible(), duration);
  QVERIFY(menu->sizeAction()->isChecked());
  QVERIFY(menu->descendingAction()->isChecked());
  QCOMPARE(m_world->host.calls, QStringList());  // setting the checks sorts nothing
}

// The entry is triggered from the timer while onSortMenu() is still blocked in the open menu, as a
// user's choice would be.
void PathWidgetTest::sortMenuChoiceReachesTheWindow() {
  place("share/", 1, 5);
  QVERIFY(
      withPopup([&] { m_bar->onSortMenu(); },
                [](QWidget* popup) { static_cast<SortMenu*>(popup)->timeAction()->trigger(); }));
  QCOMPARE(m_world->host.calls, QStringList{"onSortByTime"});
  // Opening again re-applies the stored checks without sorting, then a choice still sorts.
  m_world->host.calls.clear();
  QVERIFY(withPopup(
      [&] { m_bar->onSortMenu(); },
      [](QWidget* popup) { static_cast<SortMenu*>(popup)->descendingAction()->trigger(); }));
  QCOMPARE(m_world->host.calls, QStringList{"onSortDown"});
}

// Each choice of a document type must store the filter and reload the list once. Changing from pdf
// to xls leaves one button and enters another, yet adds just one further onRefresh.
void PathWidgetTest::documentFilterRefreshesOnce() {
  place("backup/", 0, 1);
  m_bar->fileTypeChanged("doc");
  // fileTypeChanged() has already made calls on the host; without clearing them the exact
  // comparison below would fail.
  m_world->host.calls.clear();
  m_bar->categoryButton("pdf")->click();
  QCOMPARE(m_world->config.docfilter, QString("pdf"));
  QCOMPARE(m_world->host.calls, QStringList{"onRefresh"});
  m_bar->categoryButton("xls")->click();
  QCOMPARE(m_world->config.docfilter, QString("xls"));
  QCOMPARE(m_world->host.calls, (QStringList{"onRefresh", "onRefresh"}));
}

// While the window reports a listing in progress, neither the mode button nor the sort button may
// act. The empty callback is fine because no popup is expected.
void PathWidgetTest::clicksDuringAListingDoNothing() {
  place("share/", 1, 5);
  m_world->host.window.loading = true;
  QSignalSpy modes(m_bar.get(), &PathWidget::showmodechange);
  QTest::mouseClick(m_bar->viewModeButton(), Qt::LeftButton);
  QVERIFY(!withPopup([&] { QTest::mouseClick(m_bar->sortButton(), Qt::LeftButton); }, {}));
  QCOMPARE(modes.size(), 0);
  // The same click works once loading is over, which shows that the flag blocked it before and not
  // a click that missed.
  m_world->host.window.loading = false;
  QTest::mouseClick(m_bar->viewModeButton(), Qt::LeftButton);
  QCOMPARE(modes.size(), 1);
}

// The tooltip names the mode a click leads to, not the present one: "列表" (list) at the start and
// in mode 0, "网格" (grid) in mode 1.
void PathWidgetTest::viewModeButtonOffersTheOtherMode() {
  QCOMPARE(m_bar->viewModeButton()->toolTip(), QString("列表"));
  m_bar->onModeChanged(1);
  QCOMPARE(m_bar->viewModeButton()->toolTip(), QString("网格"));
  m_bar->onModeChanged(0);
  QCOMPARE(m_bar->viewModeButton()->toolTip(), QString("列表"));
}

// The larger pictures start strictly above 1.5, so the row at exactly 1.5 guards that limit.
void PathWidgetTest::sizesPerScale_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<int>("picture");
  QTest::newRow("1.0") << 1.0 << 20;
  QTest::newRow("1.5 keeps the plain pictures") << 1.5 << 20;
  QTest::newRow("1.75 takes the _2x pictures") << 1.75 << 40;
  QTest::newRow("2.0") << 2.0 << 40;
}

void PathWidgetTest::sizesPerScale() {
  QFETCH(double, scale);
  QFETCH(int, picture);
  // Set in the settings as well as passed to the bar, because refreshDeviceBox() takes its scale
  // from the settings through kitScale().
  m_world->config.dpiscale = scale;
  m_bar->setDpiScale(scale);
  // Sizes are cut, not rounded: at 1.75 the height 78.75 becomes 78 and a 65 x 30 button becomes
  // 113 x 52.
  QCOMPARE(m_bar->height(), int(45 * scale));
  QCOMPARE(m_bar->sortButton()->size(), QSize(picture, picture));
  QCOMPARE(m_bar->viewModeButton()->size(), QSize(picture, picture));
  QCOMPARE(m_bar->categoryButton("docall")->size(), QSize(int(65 * scale), int(30 * scale)));
  QCOMPARE(m_bar->deviceCombo()->size(), QSize(int(130 * scale), int(30 * scale)));
  // At 1.75 the box is 227 x 52, so the label is 192 x 50 and ends at x = 196, which leaves 30 px
  // for the arrow. At 1.0 it ends at x = 99 of 130.
  QCOMPARE(m_bar->deviceLabel()->geometry(),
           QRect(5, 1, int(130 * scale) - 35, int(30 * scale) - 2));
  QCOMPARE(m_bar->categoryButton("btnAll")->font().weight(), 57);
  // The drop-down arrow lies right of the name label, whole.
  QComboBox* combo = m_bar->deviceCombo();
  // Applies the style sheet now; without it the arrow's place could be asked for before the sheet
  // has any effect.
  combo->ensurePolished();
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.rect = combo->rect();
  const QRect arrow =
      combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
  QVERIFY2(arrow.left() > m_bar->deviceLabel()->geometry().right(),
           qPrintable(QStringLiteral("arrow from %1").arg(arrow.left())));
  QVERIFY(arrow.width() >= picture / 2);  // the arrow picture is 10 or 20 px wide
}

// Supplies main() with a QApplication, which the widgets need.
QTEST_MAIN(PathWidgetTest)
#include "path_widget_qtest.moc"
