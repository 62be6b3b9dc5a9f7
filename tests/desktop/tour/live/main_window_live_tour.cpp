// tessaly_live_tour --out DIR [--check] [--world browser|empty]: the screenshot tour's
// main-window states from the real main window, signed in against the real brevane (run from
// tests/e2e/test_desktop_live_tour.py with user A's session and the world's names in
// TESSALY_TEST_* and TESSALY_BROWSER_*). The browser world (the default) holds PC backups,
// a phone's media, a safebox and a share; the empty world has phones that backed up nothing
// and no PC, for the pages a fresh owner sees. Each state is reached as a person reaches it
// (left column, tool bar, title bar, right clicks) and written as DIR/live_NAME_1.0.png at
// 96 DPI or DIR/live_NAME_2.0.png at 192 DPI (Xvfb's -dpi, or QT_FONT_DPI offscreen): the
// window takes its scale from the screen, as it does for a person. Before each picture the
// state asserts the content it shows. With --check the tour's check runs over every picture, as
// tessaly_tour --check does over its own states: the 96 DPI run leaves its records in
// DIR/records, which the 192 DPI run compares its pictures with.
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "desktop/browser/attribute_dialog.h"
#include "desktop/browser/file_actions_test_support.h"
#include "desktop/browser/file_model.h"
#include "desktop/browser/file_null_widget.h"
#include "desktop/browser/file_view.h"
#include "desktop/browser/left_widget.h"
#include "desktop/browser/time_axis_list_model.h"
#include "desktop/browser/time_axis_list_view.h"
#include "desktop/browser/time_axis_widget.h"
#include "desktop/browser/tree_view.h"
#include "desktop/browser/view_test_support.h"
#include "desktop/foundation/raster_only.h"
#include "desktop/shell/chrome/path_widget.h"
#include "desktop/shell/chrome/title_widget.h"
#include "desktop/shell/overlays/app_down_widget.h"
#include "desktop/shell/overlays/mask_widget.h"
#include "desktop/shell/overlays/overlay_links.h"
#include "desktop/shell/overlays/user_msg_popup.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/shell/shell_test_support.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/widgets/local_chooser.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/status_bar.h"
#include "desktop/widgets/widget_kit.h"
#include "desktop/widgets/xpush_button.h"
#include "tests/desktop/tour/live/live_tour.h"
#include "tests/desktop/tour/tour.h"
#include "tests/desktop/tour/tour_check.h"

namespace {

// `code` is the QR code the guide makes of `text`.
bool qrOf(const QString& text, const QRcode* code) {
  // Version 0 lets the library pick the smallest symbol that fits, and the last argument keeps
  // upper and lower case apart. The level and the mode must equal those of the guide's code, or
  // the same text would give other modules.
  const QrCodePtr expected(
      QRcode_encodeString(text.toUtf8().constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
  // The widths are compared before the data, so std::equal never reads past the shorter code. The
  // data holds one byte per module: a code 21 wide has 441.
  return expected && code && expected->width == code->width &&
         std::equal(expected->data, expected->data + expected->width * expected->width, code->data);
}

}  // namespace

LiveTour::LiveTour(const QDir& out, bool check, bool empty)
    : m_out(out), m_check(check), m_empty(empty) {}

// Rows, names and selection are all read from this one model, even while view() gives the tree.
FileModel* LiveTour::model() const { return w()->fileView()->fileModel(); }

// Page 1 of the stack is the details tree; any other page gives the icon view, also while the
// timeline or the empty page is up. The casts give both branches one type.
QAbstractItemView* LiveTour::view() const {
  return w()->browserStack()->currentIndex() == 1
             ? static_cast<QAbstractItemView*>(w()->treeView())
             : static_cast<QAbstractItemView*>(w()->fileView());
}

// All three views are asked, since a state may start from whichever of them the one before it
// left.
bool LiveTour::idle() const {
  return !w()->fileView()->isLoading() && !w()->treeView()->isLoading() &&
         !w()->timeAxisWidget()->isLoading();
}

// The names come in row order, so a position in this list is also a row of the model; rowOf relies
// on that.
QStringList LiveTour::names() const {
  QStringList out;
  for (int r = 0; r < model()->rowCount(); ++r) out << model()->fileAt(r).name;
  return out;
}

// Gives -1 for a name that is not listed, and the first row when a name occurs twice.
int LiveTour::rowOf(const QString& name) const { return names().indexOf(name); }

bool LiveTour::listed(const std::function<void()>& act) {
  // The spy is set up before `act`, because the list may arrive while `act` still runs. wait()
  // counts only later signals, hence the isEmpty() test ahead of it.
  QSignalSpy over(model(), &FileModel::getfilesover);
  act();
  if (over.isEmpty() && !over.wait(kWait)) return expect(false, "a list arrives");
  return expect(QTest::qWaitFor([this] { return idle(); }, kWait), "the views settle");
}

bool LiveTour::go(Entry entry) {
  // Entry values are positions in entries(), so the enum has to keep the order of the left column.
  XPushButton* button = w()->leftWidget()->entries().at(entry);
  if (button->isChecked()) return listed([this] { w()->onRefresh(); });
  return listed([button] { button->click(); });
}

// Opens the first PC client of the left column. The column may fill later than the list on the
// right, so more than one client is waited for before item 0 is taken.
bool LiveTour::goToClient() {
  if (!go(kPc)) return false;
  QListWidget* clients = w()->leftWidget()->clientList();
  if (!expect(QTest::qWaitFor([clients] { return clients->count() > 1; }, kWait),
              "the PC clients in the left column"))
    return false;
  auto* button = qobject_cast<QAbstractButton*>(clients->itemWidget(clients->item(0)));
  if (!expect(button != nullptr, "a PC client's button")) return false;
  // As in go(), a client already chosen is refreshed rather than clicked, so that a new listing
  // starts for listed() to wait for.
  if (button->isChecked()) return listed([this] { w()->onRefresh(); });
  return listed([button] { button->click(); });
}

// Looks for a client button whose text ends in the deregistered mark, leading space included. A
// button in a folded group does not count, since isVisible() is false under a hidden parent.
bool LiveTour::deregisteredShown() const {
  QListWidget* clients = w()->leftWidget()->clientList();
  for (int row = 0; row < clients->count(); ++row) {
    auto* button = qobject_cast<QAbstractButton*>(clients->itemWidget(clients->item(row)));
    if (button && button->isVisible() && button->text().endsWith(QStringLiteral(" 已注销")))
      return true;
  }
  return false;
}

bool LiveTour::emptyPage(const QString& text) {
  FileNullWidget* page = w()->fileNullWidget();
  // The text found doubles as the failure message, so a mismatch prints what the page really says.
  return expect(page->isVisible(), "the empty page") &&
         expect(page->line(1)->text() == text, page->line(1)->text());
}

// Opens a folder through its context menu. While m_trigger is set, the runMenu hook from signIn
// triggers that entry instead of showing the menu. It is cleared afterwards, or later right clicks
// would open things rather than be photographed.
bool LiveTour::openFolder(const QString& name) {
  if (!expect(rowOf(name) >= 0, name + " in " + names().join(','))) return false;
  m_trigger = QStringLiteral("打开");
  const bool ok = listed([&] { rightClick(centreOf(name)); });
  m_trigger.clear();
  return ok;
}

bool LiveTour::timelineShown() {
  TimeAxisWidget* t = w()->timeAxisWidget();
  // A timeline that finishes loading with no groups does not pass: the wait runs out and the state
  // fails.
  return expect(QTest::qWaitFor([t] { return !t->isLoading() && !t->dayKeys().isEmpty(); }, kWait),
                "the timeline's groups");
}

// Measures the box around the red pixels in the cell. In a cell 120 wide the box must first grow
// beyond 40, then a box of 80 x 78 passes and one of 80 x 77 fails.
bool LiveTour::redIsRound(QWidget* surface, const QRect& cell, const QString& where) {
  QRect box;
  const auto redBox = [&] {
    const QImage image = surface->grab(cell).toImage();
    // Each poll measures afresh; otherwise red pixels of an earlier drawing would stay in the box
    // and stretch it.
    box = QRect();
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 150 && c.green() < 100 && c.blue() < 100) box |= QRect(x, y, 1, 1);
      }
    // The kind's icon first; the thumbnail once the loader made it.
    return box.width() > cell.width() / 3;
  };
  if (!expect(QTest::qWaitFor(redBox, kWait), "the round photo's thumbnail in " + where))
    return false;
  return expect(std::abs(box.width() - box.height()) <= 2,
                QStringLiteral("the round photo drawn %1 x %2 in %3")
                    .arg(box.width())
                    .arg(box.height())
                    .arg(where));
}

bool LiveTour::roundPhotoRoundInView() {
  const int row = rowOf(QLatin1String(kRoundPhoto));
  if (!expect(row >= 0, QStringLiteral("%1 in %2").arg(kRoundPhoto, names().join(','))))
    return false;
  const QModelIndex index = model()->index(row, 0);
  // The cell is scrolled into view before its rectangle is asked for: visualRect is relative to
  // the viewport, and a cell outside it could not be grabbed.
  view()->scrollTo(index);
  return redIsRound(view()->viewport(), view()->visualRect(index), QStringLiteral("图片"));
}

// The timeline is made of several lists, each with its own model, so every list is searched. The
// first match by name decides the result.
bool LiveTour::roundPhotoRoundInTimeline() {
  for (TimeAxisListView* list : w()->timeAxisWidget()->findChildren<TimeAxisListView*>()) {
    const VarnekPC::FileInfoList files = list->fileModel()->files();
    for (int row = 0; row < files.size(); ++row) {
      if (files.at(row).name != QLatin1String(kRoundPhoto)) continue;
      const QRect cell = list->visualRect(list->fileModel()->index(row, 0));
      return redIsRound(list->viewport(), cell, QStringLiteral("the timeline"));
    }
  }
  return expect(false, QStringLiteral("%1 in the timeline").arg(kRoundPhoto));
}

// Clears the selection and then adds the named rows; an empty list therefore just clears it, as
// the blank-area menus need. A missing name stops it midway and fails the state.
bool LiveTour::selectOnly(const QStringList& rows) {
  model()->clearSelection();
  for (const QString& name : rows) {
    const int r = rowOf(name);
    if (!expect(r >= 0, name + " in " + names().join(','))) return false;
    model()->selectRow(r);
  }
  return true;
}

// `at` is in viewport coordinates of the view now shown, the same that visualRect gives in
// centreOf.
void LiveTour::rightClick(QPoint at) {
  view_testing::click(view()->viewport(), at, Qt::RightButton);
}

// For a name that is not listed the index is invalid and the point means nothing, so callers check
// the name first.
QPoint LiveTour::centreOf(const QString& name) const {
  return view()->visualRect(model()->index(rowOf(name), 0)).center();
}

// Below the last row: the lists used here hold a few rows only.
QPoint LiveTour::blankPoint() const {
  const QRect area = view()->viewport()->rect();
  return QPoint(area.width() - 20, area.height() - 10);
}

bool LiveTour::search(const QString& pattern) {
  QLineEdit* field = w()->titleWidget()->searchEdit();
  // Typing and Return both happen inside listed(), so a list started by either is caught by its
  // spy.
  return listed([&] {
    field->setText(pattern);
    QTest::keyClick(field, Qt::Key_Return);
  });
}

// The window's geometry no longer moves (the settings panel slides in).
bool LiveTour::settled(QWidget* widget) {
  QRect last;
  int same = 0;
  // The widget counts as still after five polls in a row that equal the one before. Any move sets
  // the count back to 0, so a panel that is still sliding cannot pass.
  return QTest::qWaitFor(
      [&] {
        const QRect now = QRect(widget->mapTo(w(), QPoint()), widget->size());
        same = now == last ? same + 1 : 0;
        last = now;
        return same >= 5;
      },
      kWait);
}

// The properties dialog of `name` in the list shown, as its menu entry opens it, once its
// requests answered.
bool LiveTour::attributes(const QString& name, bool folder) {
  const int r = rowOf(name);
  if (!expect(r >= 0, name + " in " + names().join(','))) return false;
  AttributeDialog::Context context{w(), &m_world.config, &m_world.errors};
  std::unique_ptr<AttributeDialog> dialog =
      AttributeDialog::forSelection(context, {model()->fileAt(r)}, w());
  if (!expect(dialog != nullptr, "a properties dialog")) return false;
  // Read before the dialog is shown, because for a file the answer is recognised by the location
  // changing from this value. A folder is answered once its file count no longer shows the
  // calculating text.
  const QString before = dialog->location();
  dialog->show();
  AttributeDialog* d = dialog.get();
  const bool answered = QTest::qWaitFor(
      [d, folder, before] {
        return folder ? d->valueLabel("files")->text() != QStringLiteral("计算中...")
                      : d->location() != before;
      },
      kWait);
  if (!expect(answered, name + "'s properties from the server")) return false;
  // toInt() gives 0 for text that is not a number, so an error text in the label fails here too.
  if (folder && !expect(d->valueLabel("files")->text().toInt() > 0, "the folder's totals"))
    return false;
  return shoot(d);
}

// The picture is taken inside `open`: the right click reaches the runMenu hook, which shoots the
// menu and sets m_menuShot. The flag stays false when no menu came or its picture failed.
bool LiveTour::shootMenu(const std::function<void()>& open) {
  m_menuWanted = true;
  m_menuShot = false;
  open();
  m_menuWanted = false;
  return expect(m_menuShot, "a menu");
}

// Hands the condition back so that checks chain with &&. `what` is evaluated even on success, so
// it must be valid to compute in both cases.
bool LiveTour::expect(bool condition, const QString& what) {
  if (!condition) std::printf("FAILED %s: %s\n", qPrintable(m_shot), qPrintable(what));
  return condition;
}

void LiveTour::report(const QList<tour_check::Fault>& found) {
  for (const tour_check::Fault& fault : found) {
    // Accepted faults are neither printed nor counted. The others do not fail the state, but
    // m_faults makes run() return 1 at the end.
    if (tourFaultAccepted(m_shot, fault)) continue;
    ++m_faults;
    std::printf("FAULT %s %s %s: %s\n", qPrintable(m_shot), qPrintable(fault.kind),
                qPrintable(fault.widget), qPrintable(fault.detail));
  }
}

// Takes the picture of just this widget, which may be the window, a menu, a popup or a dialog. The
// file name comes from m_shot, so a second picture under the same name would replace the first.
bool LiveTour::shoot(QWidget* widget) {
  (void)QTest::qWaitForWindowExposed(widget->window(), 2000);
  QTest::qWait(100);  // thumbnails and icons painted
  const QImage image = widget->grab().toImage();
  const QString path = m_out.absoluteFilePath(m_shot + ".png");
  if (image.isNull() || !image.save(path, "PNG")) return expect(false, "write " + path);
  std::printf("wrote %s (%dx%d)\n", qPrintable(path), image.width(), image.height());
  ++m_written;
  if (!m_check) return true;
  report(tour_check::checkWindow(widget, image));
  const QDir records(m_out.absoluteFilePath("records"));
  // The record of the same state at 96 DPI: live_pc_root_2.0 looks for live_pc_root_1.0.
  const QString one = QString(m_shot).replace(QStringLiteral("_2.0"), QStringLiteral("_1.0"));
  // At 1.0 the record is written and nothing compared; at 2.0 it is read and compared. A missing
  // record fails the state, so the 96 DPI run has to come first.
  if (m_scale == 1.0) {
    if (!records.mkpath(".") || !tour_check::saveRecord(records.absoluteFilePath(m_shot + ".txt"),
                                                        tour_check::record(widget)))
      return expect(false, "the record of " + m_shot);
  } else if (m_scale == 2.0) {
    tour_check::Record atOne;
    if (!tour_check::loadRecord(records.absoluteFilePath(one + ".txt"), &atOne))
      return expect(false, "the record of " + one + ": run the tour at 96 DPI first");
    report(tour_check::compareRecords(atOne, tour_check::record(widget)));
  }
  return true;
}

// Signs in, replaces what would block or leave the process, builds the window and waits for its
// first list. The hooks must be complete before build(), which takes them over.
bool LiveTour::signIn() {
  m_world.signInFromEnvironment();
  SettingsStore& c = m_world.config;
  // View choices are put back to plain lists first, because the states assume them: pc_root, for
  // one, reads the file model.
  c.showmode = 0;
  c.istimeaxis = false;
  c.audiogroup = 0;
  c.docfilter = "docall";
  m_actions = std::make_unique<actions_testing::ActionsRecorder>(0);
  MainWidgetSeams seams;
  seams.view = m_actions->viewSeams();
  // An update host is set: 检测更新 asks the update stand-in.
  seams.updates.listHost = "127.0.0.1:1";
  // Stands in for running a menu, which would block. With m_trigger set it triggers the entry of
  // that text, else it photographs the menu if one is wanted, else it does nothing.
  seams.view.runMenu = [this](QMenu* menu, const QPoint& pos) {
    if (!m_trigger.isEmpty()) {
      // Entries of submenus are found as well, since they are descendants of the menu. A disabled
      // entry is passed over, as a person could not choose it.
      for (QAction* action : menu->findChildren<QAction*>()) {
        if (action->text() == m_trigger && action->isEnabled()) {
          action->trigger();
          return;
        }
      }
      // An entry that was not found is not reported here; the caller notices when its expected
      // list never arrives.
      return;
    }
    if (!m_menuWanted || m_menuShot) return;
    // popup() returns at once, unlike exec(), so the open menu can be shot and closed in the next
    // two lines.
    menu->popup(pos);
    m_menuShot = shoot(menu);
    menu->close();
  };
  seams.chooseFolder = [this](QWidget* parent, const QString& start) {
    // value(0) turns a cancelled chooser's empty list into an empty string.
    return m_realChooser ? chooseLocal(parent, LocalChoice::kFolder, start).value(0)
                         : m_folderChoice;
  };
  // The recorder's own hook is copied into the capture before being replaced, and still answers
  // whenever the real chooser is not wanted.
  seams.view.chooseLocalPaths = [this, recorded = seams.view.chooseLocalPaths](QWidget* parent,
                                                                               bool folders) {
    return m_realChooser ? chooseLocal(parent, folders ? LocalChoice::kFolder : LocalChoice::kFiles)
                         : recorded(parent, folders);
  };
  platform::netlist::Options routing;
  // The query and the change reports come from one TourRouting object, so both agree. The shared
  // pointer in the capture keeps it alive as long as the monitor may ask.
  routing.connected = [routes = m_routing] { return routes->up(); };
  routing.source = m_routing;
  m_network = std::make_unique<NetworkMonitor>(std::move(routing));
  // The world holds a plain pointer. m_network is declared before m_world in the class, so it is
  // destroyed after it and the pointer stays valid.
  m_world.network = m_network.get();
  MainWidget* window = m_world.build(std::move(seams));
  // Read only after build(), once the window has taken its scale from the screen. Picture names
  // and the choice between writing and comparing records depend on it.
  m_scale = m_world.config.dpiscale;
  // The cloud's addresses as the sign-in window learns them from the server, which also asks
  // the guide for its QR code of the client download page.
  if (!expect(window->loginWidget()->GetServerinfo() &&
                  !m_world.config.m_httpConf.serverinfo.ipnoapi.isEmpty(),
              "the cloud server record"))
    return false;
  // As the sign-in window does once the server told it the backup folders.
  window->OnUpdateBakpathUi();
  window->showWidgetFromLogin();
  if (!QTest::qWaitForWindowExposed(window)) return expect(false, "the window shown");
  // The records know just these two scales, so a scale such as 1.25 ends the run here.
  if (!expect(m_scale == 1.0 || m_scale == 2.0,
              QString("a screen of 96 or 192 DPI, not scale %1").arg(m_scale)))
    return false;
  fitWindow();
  // The first listing is started inside listed(), so the first state meets a settled window.
  return listed([window] { window->openPcBackupRoot(); });
}

// The window at its scale, as on a screen large enough for it (the offscreen screen would cap
// its size), with the time its delayed refresh takes.
void LiveTour::fitWindow() {
  const double scale = m_scale;
  // The limits are changed before resize(), which would otherwise be held to the old ones. At 2.0
  // the window becomes 2080 x 1380 with a minimum of 1880 x 1300.
  w()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  w()->setMinimumSize(int(940 * scale), int(650 * scale));
  w()->resize(int(1040 * scale), int(690 * scale));
  QTest::qWait(700);
}

// Only registers the states; run() carries them out later, in this order, on one window. The
// lambdas copy their locals because this function has returned by then. A state has to leave the
// window so that the next can start, and those that change the server's content go last.
void LiveTour::buildStates() {
  const QString pc = QStringLiteral("PC-1");
  // PC-1 in the list and in the left column, with the deregistered PC-9 beside it.
  state("pc_root", [=, this] {
    return go(kPc) && expect(names().contains(pc), "PC-1 listed") &&
           expect(QTest::qWaitFor([this] { return deregisteredShown(); }, kWait),
                  "the deregistered PC in the left column") &&
           shoot(w());
  });
  state("pc_client", [=, this] {
    return goToClient() &&
           expect(names().contains("D") && names().contains("root.txt"), names().join(',')) &&
           shoot(w());
  });
  state("menu_item", [=, this] {
    // The item is selected first, which also proves that it is listed before centreOf asks for its
    // place.
    return goToClient() && selectOnly({"root.txt"}) &&
           shootMenu([this] { rightClick(centreOf("root.txt")); });
  });
  state("menu_blank", [=, this] {
    return goToClient() && selectOnly({}) && shootMenu([this] { rightClick(blankPoint()); });
  });
  state("attributes_file", [=, this] { return goToClient() && attributes("root.txt", false); });
  state("attributes_folder", [=, this] { return goToClient() && attributes("D", true); });
  state("empty_folder", [=, this] {
    // The two folders are opened one inside the other, each looked up in the list that the one
    // before it produced.
    return goToClient() && openFolder("D") && openFolder("photos") &&
           expect(w()->fileNullWidget()->isVisible(), "the empty page") && shoot(w());
  });
  state("mobile_root", [=, this] {
    return go(kMobile) && expect(!names().isEmpty(), "the phones") && shoot(w());
  });
  state("pictures", [=, this] {
    // If the timeline is still switched on, it is switched off first, since the check below reads
    // the icon view.
    if (m_world.config.istimeaxis) w()->pathWidget()->categoryButton("btnAll")->click();
    return go(kPictures) && expect(model()->rowCount() > 0, "pictures") &&
           roundPhotoRoundInView() && shoot(w());
  });
  state("timeline_pictures", [=, this] {
    if (!go(kPictures)) return false;
    w()->pathWidget()->categoryButton("btnTimeAxis")->click();
    const bool ok = timelineShown() && roundPhotoRoundInTimeline() && shoot(w());
    // The mode is put back even when the picture failed, so that one failure does not carry over.
    // Its own result is left out of the state's.
    listed([this] { w()->pathWidget()->categoryButton("btnAll")->click(); });
    return ok;
  });
  state("timeline_videos", [=, this] {
    if (!go(kVideos)) return false;
    w()->pathWidget()->categoryButton("btnTimeAxis")->click();
    const bool ok = timelineShown() && shoot(w());
    listed([this] { w()->pathWidget()->categoryButton("btnAll")->click(); });
    return ok;
  });
  state("search", [=, this] {
    return go(kPictures) && search("IMG_00") &&
           expect(names().size() > 1 && names().first().contains("IMG_00"), names().join(',')) &&
           shoot(w());
  });
  state("search_empty", [=, this] {
    return go(kPictures) && search("zzzz") &&
           expect(w()->fileNullWidget()->isVisible(), "the empty page") && shoot(w());
  });
  state("videos", [=, this] {
    return go(kVideos) && expect(names().contains("clip_00.mp4"), names().join(',')) && shoot(w());
  });
  state("audio", [=, this] {
    return go(kAudio) && expect(names().contains("song_0.mp3"), names().join(',')) && shoot(w());
  });
  state("timeline_audio_album", [=, this] {
    if (!go(kAudio)) return false;
    // The album grouping is shown by the same widget as the timeline, so timelineShown() serves
    // here as well. Audio has its own button for going back to the full list.
    w()->pathWidget()->categoryButton("btnAlbum")->click();
    const bool ok = timelineShown() && shoot(w());
    listed([this] { w()->pathWidget()->categoryButton("btnAudioAll")->click(); });
    return ok;
  });
  state("documents", [=, this] {
    return go(kDocuments) && expect(names().contains("doc_0.txt"), names().join(',')) && shoot(w());
  });
  state("safebox_root", [=, this] {
    return go(kSafebox) && expect(!names().isEmpty(), "the safeboxes") && shoot(w());
  });
  state("share_root", [=, this] {
    return go(kShare) && expect(names().contains("S"), names().join(',')) && shoot(w());
  });
  state("menu_share_blank", [=, this] {
    return go(kShare) && selectOnly({}) && shootMenu([this] { rightClick(blankPoint()); });
  });
  // Several items have a menu in the share area only.
  state("menu_items", [=, this] {
    return go(kShare) && selectOnly({"S", "note.txt"}) &&
           shootMenu([this] { rightClick(centreOf("note.txt")); });
  });
  state("details", [=, this] {
    if (!go(kShare) || !openFolder("S")) return false;
    w()->onShowList();
    // More than 100 rows must already be there after the first page, so that the details view is
    // pictured full.
    const bool ok = expect(w()->treeView()->isVisible() && model()->rowCount() > 100,
                           "the details view of S") &&
                    shoot(w());
    w()->onShowIcon();
    // Back at the share root, where the next state starts.
    return listed([this] { w()->titleWidget()->backButton()->click(); }) && ok;
  });
  state("settings", [=, this] {
    if (!go(kPc)) return false;
    w()->titleWidget()->settingsButton()->click();
    const bool ok =
        expect(w()->setWidget()->isVisible() && settled(w()->setWidget()), "the settings panel") &&
        shoot(w());
    // The same button closes the panel. The wait lets it finish, or the next state would picture
    // it on its way out.
    w()->titleWidget()->settingsButton()->click();
    (void)QTest::qWaitFor([this] { return !w()->setWidget()->isVisible(); }, kWait);
    return ok;
  });
  state("guide", [=, this] {
    if (!go(kPc)) return false;
    MaskWidget* mask = w()->maskWidget();
    // The code is made from an address the server gives, so it may come later than the window. It
    // is compared with one encoded here from the same address.
    if (!expect(QTest::qWaitFor([mask] { return mask->qrCode() != nullptr; }, kWait),
                "the client download QR code") ||
        !expect(
            qrOf(clientDownloadPage(m_world.config.m_httpConf.serverinfo.ipnoapi), mask->qrCode()),
            "the QR code of the cloud's client download page"))
      return false;
    w()->showMaskWidget();
    const bool ok = expect(mask->isVisible(), "the guide") && shoot(w());
    w()->maskWidget()->myHide();
    return ok;
  });
  // The guide's pages over the left column's entries, as "下一页" turns them, with the column
  // as a sign-in leaves it (the guide opens then): the mobile group open.
  for (int page = 1; page <= 4; ++page) {
    // `page` is copied into each lambda, so every state keeps its own number. The guide starts at
    // page 0 and each click turns one page: guide_page3 clicks three times and then expects 3.
    state(QStringLiteral("guide_page%1").arg(page), [=, this] {
      if (!go(kPc)) return false;
      // Earlier states may have folded or changed the left column; this puts it back as the guide
      // expects it.
      w()->leftWidget()->refreshAfterLogin();
      QListWidget* clients = w()->leftWidget()->clientList();
      if (!expect(w()->leftWidget()->mobileGroup()->isVisible() &&
                      QTest::qWaitFor([clients] { return clients->count() > 1; }, kWait),
                  "the left column as after a sign-in"))
        return false;
      MaskWidget* mask = w()->maskWidget();
      w()->showMaskWidget();
      for (int i = 0; i < page; ++i) QTest::mouseClick(mask->nextButton(), Qt::LeftButton);
      const bool ok =
          expect(mask->isVisible() && mask->page == page, "the guide's page") && shoot(w());
      mask->myHide();
      return ok;
    });
  }
  // The title bar's pop-ups, opened by a click as a person opens them.
  state("client_popup", [=, this] {
    if (!go(kPc)) return false;
    TitleWidget* bar = w()->titleWidget();
    QTest::mouseClick(bar->appDownButton(), Qt::LeftButton);
    QWidget* popup = bar->downloadPopup();
    // The popup is a window of its own, so it is waited for and photographed by itself; a picture
    // of the main window would not hold it.
    const bool ok =
        expect(QTest::qWaitForWindowExposed(popup), "the client download popup") && shoot(popup);
    popup->hide();
    return ok;
  });
  state("user_menu", [=, this] {
    if (!go(kPc)) return false;
    TitleWidget* bar = w()->titleWidget();
    QTest::mouseClick(bar->avatarLabel(), Qt::LeftButton);
    QWidget* popup = bar->popup();
    const bool ok = expect(QTest::qWaitForWindowExposed(popup), "the user menu") && shoot(popup);
    popup->hide();
    return ok;
  });
  // The settings panel's pages, each entered by its menu entry.
  const QStringList pages{"options", "privacy", "about"};
  for (int entry = 0; entry < pages.size(); ++entry) {
    // The position in `pages` is also the menu entry: 0 gives settings_options. With `true` the
    // panel stays open after success, which spares the next state opening it.
    state("settings_" + pages[entry], [=, this] {
      return inSettings(
          entry, [this] { return shoot(w()); }, true);
    });
  }
  // They leave the panel open for those that follow.
  buildSettingsModalStates();
  state("device_list", [=, this] {
    if (!go(kPictures)) return false;
    QComboBox* combo = w()->pathWidget()->deviceCombo();
    combo->showPopup();
    // The drop-down list lives in its own top-level window, reached through the view; that window
    // is what is pictured.
    QWidget* list = combo->view()->window();
    const bool ok =
        expect(QTest::qWaitForWindowExposed(list) && combo->count() > 0, "the device drop-down") &&
        shoot(list);
    combo->hidePopup();
    return ok;
  });
  state("details_pictures", [=, this] {
    if (!go(kPictures)) return false;
    w()->onShowList();
    const bool ok =
        expect(w()->treeView()->isVisible() && model()->rowCount() > 0, "the pictures' details") &&
        shoot(w());
    w()->onShowIcon();
    return ok;
  });
  state("move", [=, this] {
    if (!go(kPc)) return false;
    w()->maskWidget()->myBackMoveShow();
    // The overlay is driven by hand with a value partway, so its progress shows without any files
    // being moved.
    w()->maskWidget()->myBackMoveValueChanged(37);
    const bool ok = expect(w()->maskWidget()->isVisible(), "the move overlay") && shoot(w());
    w()->maskWidget()->myHide();
    return ok;
  });
  state("sign_out", [=, this] {
    if (!go(kPc)) return false;
    w()->maskWidget()->myUnBindShow();
    const bool ok = expect(w()->maskWidget()->isVisible(), "the sign-out overlay") && shoot(w());
    w()->maskWidget()->myHide();
    return ok;
  });
  // Registered here so that the modal states run while the share area still has its content.
  buildModalStates();
  // Last: everything unshared from the share root, which stays empty.
  state("share_empty", [=, this] {
    if (!go(kShare)) return false;
    // On a share area that is already empty there is nothing to delete and no new list to wait
    // for, so the step is skipped.
    if (model()->rowCount() > 0) {
      if (!selectOnly(names()) || !listed([this] { QTest::keyClick(view(), Qt::Key_Delete); }))
        return false;
    }
    return expect(QTest::qWaitFor([this] { return w()->fileNullWidget()->isVisible(); }, kWait),
                  "the empty share page") &&
           shoot(w());
  });
  state("menu_empty_page", [=, this] {
    // Needs the share area emptied by the state before. The empty page's menu is called directly,
    // as there is no list to right click, and it still passes through the runMenu hook.
    return go(kShare) && expect(w()->fileNullWidget()->isVisible(), "the empty share page") &&
           shootMenu([this] { w()->fileNullWidget()->ShowContextMenu(QPoint()); });
  });
}

// A fresh owner's pages: phones that backed nothing up, and no PC client.
void LiveTour::buildEmptyStates() {
  // The left column is checked as well as the page, since it is filled separately from the list.
  state("no_pc_backups", [=, this] {
    return go(kPc) && emptyPage(QStringLiteral("还没有任何电脑端备份哦")) &&
           expect(w()->leftWidget()->clientList()->count() == 0, "no PC in the left column") &&
           shoot(w());
  });
  state("no_pictures", [=, this] {
    return go(kPictures) && emptyPage(QStringLiteral("没有任何图片文件哦")) && shoot(w());
  });
  state("no_videos", [=, this] {
    return go(kVideos) && emptyPage(QStringLiteral("没有任何视频文件哦")) && shoot(w());
  });
  // The server away (a port where nothing listens): 图片 says that the listing failed, not
  // that there are none.
  state("list_failed", [=, this] {
    // A reference into the live settings, so the next request already goes to the changed port.
    // The old value is kept by copy and put back before anything else can fail.
    QString& port = m_world.config.m_httpConf.port;
    const QString served = port;
    port = QStringLiteral("9");
    const bool ok =
        go(kPictures) && emptyPage(QStringLiteral("获取文件列表失败！")) &&
        expect(w()->statusBar()->label()->text() == QStringLiteral("获取文件列表失败！"),
               w()->statusBar()->label()->text()) &&
        shoot(w());
    port = served;
    // Lists once more with the server back, so the state also proves recovery and leaves a working
    // window; go() runs whatever `ok` is.
    return go(kPictures) && ok;
  });
}

// Gives 0 only when no state failed and no fault was counted, else 1. A failed sign-in ends the
// run at once, while a failed state is counted and the next one still runs.
int LiveTour::run() {
  if (m_empty)
    buildEmptyStates();
  else
    buildStates();
  // Not a picture: it names the sign-in in the failure lines that expect() prints from here on.
  m_shot = QStringLiteral("sign-in");
  if (!signIn()) return 1;
  if (!expect(QTest::qWaitFor([this] { return w()->wsConnected(); }, kWait), "event channel"))
    return 1;
  // A modal window that no state meets (one a failed state left, or a late answer's) is closed
  // after a while and counted: the run must not wait in its exec() for good.
  QTimer guard;
  // A QPointer turns null when its window is deleted, so a new window at the same address is not
  // taken for the old one.
  QPointer<QWidget> stray;
  QElapsedTimer strayFor;
  // Timers also fire inside the nested event loop of an exec(), which is why this can end one that
  // blocks the state. While throughModals is at work it keeps away and forgets what it was
  // watching.
  QObject::connect(&guard, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || m_meetingModals) {
      stray = nullptr;
      return;
    }
    if (modal != stray) {
      stray = modal;
      strayFor.start();
      return;
    }
    // Counted from the first sight of this window, at a poll every 200 ms; another modal window in
    // its place starts the time anew.
    if (strayFor.elapsed() < 5000) return;
    ++m_failed;
    expect(false, QStringLiteral("a %1 no state met").arg(modal->metaObject()->className()));
    modal->close();
    stray = nullptr;
  });
  guard.start(200);
  for (const auto& [name, act] : m_states) {
    // Set before the state runs, since pictures, records and failure lines all take their name
    // from it.
    m_shot = shotName(name);
    if (!act()) ++m_failed;
  }
  std::printf("%d pictures, %d states failed, %d faults\n", m_written, m_failed, m_faults);
  return m_failed == 0 && m_faults == 0 ? 0 : 1;
}

QString LiveTour::shotName(const QString& state) const {
  // One decimal is forced, so the scale 1 gives live_pc_root_1.0, the form that the record lookup
  // in shoot() replaces.
  return QStringLiteral("live_%1_%2").arg(state).arg(m_scale, 0, 'f', 1);
}

int main(int argc, char** argv) {
  // A line at a time: a run that aborts still shows how far it came.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  skipGlProbe();
  // Has to be set before the application object exists. Without Qt's own scaling, widget sizes and
  // picture pixels are the same, and the program's scale is the only one at work.
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QApplication app(argc, argv);
  installQtChinese();
  QCommandLineParser parser;
  parser.addOption({"out", "Folder for the PNGs.", "DIR"});
  parser.addOption({"check", "Fail on the faults a machine can see."});
  parser.addOption({"world", "The server's world: browser (default) or empty.", "NAME", "browser"});
  parser.process(app);
  const QString world = parser.value("world");
  // Wrong arguments and a folder that cannot be made give 2, which tells them apart from a failed
  // tour's 1.
  if (!parser.isSet("out") || (world != "browser" && world != "empty")) {
    std::fprintf(stderr, "usage: tessaly_live_tour --out DIR [--check] [--world browser|empty]\n");
    return 2;
  }
  QDir out(parser.value("out"));
  if (!out.mkpath(".")) return 2;
  int code = 0;
  {
    // The tour lives in an inner block so that its window is gone before the pending deletions are
    // flushed below and before the application object ends.
    LiveTour tour(out, parser.isSet("check"), world == "empty");
    code = tour.run();
  }
  // No event loop runs any more, so objects marked with deleteLater() would stay; this deletes
  // them while the application still exists.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}
