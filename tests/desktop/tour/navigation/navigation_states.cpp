// The navigation chrome in its named states: the left column, the path bar, the empty-state
// page and the attributes dialog.
#include <QPalette>
#include <QVBoxLayout>

#include "desktop/browser/attribute_dialog.h"
#include "desktop/browser/fake_host.h"
#include "desktop/browser/file_null_widget.h"
#include "desktop/browser/left_widget.h"
#include "desktop/browser/path_group.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/records.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/widget_kit.h"
#include "desktop/widgets/xpush_button.h"
#include "tests/desktop/tour/navigation/navigation_tour.h"

namespace {
// Keeps a fake main window's state for one tour state.
struct HostHolder : QWidget {
  FakeHost host;
  ErrorHandle errors;
};

// Each call makes a new holder, so a location set on one state's FakeHost is not seen by another
// state. The builders take addresses of its members, which is why the holder is handed to the
// context and is not a local variable.
HostHolder* holder(TourContext& context) { return context.own(new HostHolder); }

// Works on a copy of the palette and sets it back, since palette() gives read-only access. The
// colour is text that QColor parses, such as "#1F1E21".
QWidget* darkFrame(TourContext& context, const char* colour) {
  auto* frame = context.own(new QWidget);
  QPalette palette = frame->palette();
  palette.setColor(QPalette::Window, QColor(colour));
  frame->setPalette(palette);
  // Has Qt fill the widget with the palette's Window colour before it paints. Without it a frame
  // placed inside another widget would leave its background unpainted.
  frame->setAutoFillBackground(true);
  return frame;
}

// Paths are numbered from 1 by position, not by the digits in the name: "PC-1" gets backup/uuid-1,
// while "PC-9", at index 6, gets backup/uuid-7.
VarnekPC::FileInfoList sevenClients() {
  VarnekPC::FileInfoList list;
  // The fifth name carries a right-to-left override and a line separator, shown as their codes.
  const QStringList names = {
      "PC-1", "PC-2", "PC-3", "书房的台式机", QStringLiteral("PC\u202Egnp.exe\u2028second line"),
      "PC-6", "PC-9"};
  for (int i = 0; i < names.size(); ++i) {
    VarnekPC::FileInfo info;
    info.name = names[i];
    info.path = QStringLiteral("backup/uuid-%1").arg(i + 1);
    info.isdir = true;
    // Chosen by name, so renaming "PC-9" in the list above without changing this line would leave
    // no entry with udelete set.
    info.udelete = names[i] == "PC-9" ? 1 : 0;
    list << info;
  }
  return list;
}

// The scale and backuppath go into the settings before the column is built from them. The clients
// and the scale are then handed to the finished column, much as events would bring them.
QWidget* leftColumn(TourContext& context, double scale) {
  context.setScale(scale);
  HostHolder* h = holder(context);
  auto* main = darkFrame(context, "#1F1E21");
  // The main window's style sheet, which reaches the column in the program.
  main->setStyleSheet(kitStyleSheet(QStringLiteral(":/qss/Qss/VarnekPC.qss")));
  // The conversion to int cuts off any fraction. Scale 1.5 gives 300 x 1320.
  main->resize(int(200 * scale), int(880 * scale));
  context.config->backuppath = "/srv/store/";
  auto* column = new LeftWidget(context.config, &h->errors, main,
                                [](const QString&, double& total, double& free, QString& mount) {
                                  // Fixed disk figures keep the picture independent of the machine
                                  // it is taken on: 100 GiB in total with 10 GiB free, so 90
                                  // percent used. 1 << 30 still fits an int, and multiplying it by
                                  // a double avoids integer overflow.
                                  total = 100.0 * (1 << 30);
                                  free = 10.0 * (1 << 30);
                                  mount = "/srv";
                                  return true;
                                });
  // Keeps the width the column chose for itself and takes the height from the frame, so the frame
  // must have its size by now.
  column->resize(column->width(), main->height());
  // The slot is found by its name and argument types at run time, so renaming it breaks this call
  // without a compile error. The direct connection runs it before the next line, so the seven
  // clients are in place when the scale is applied.
  QMetaObject::invokeMethod(column, "OnGetPcClientList", Qt::DirectConnection,
                            Q_ARG(QVariant, QVariant::fromValue(sevenClients())), Q_ARG(int, 1));
  column->setDpiScale(scale);
  column->OnBackupDirChangedSlot(QString());
  column->entries().at(2)->setChecked(true);  // pictures: the mobile group stays open
  return main;
}

// The area holds identifiers and the path the names shown for them, segment by segment:
// "safebox/uuid-1/x/" goes with "safebox/PC-1/x/". Both should have the same number of segments.
QWidget* pathBar(TourContext& context, const QString& area, const QString& path, int work) {
  context.setScale(1.0);
  HostHolder* h = holder(context);
  // refreshPath() takes no arguments, so the location has to reach the bar through the host and
  // must be set before that call.
  h->host.setLocation(area, path, work, 7);
  auto* frame = darkFrame(context, "#28272A");
  auto* box = new QVBoxLayout(frame);
  box->setContentsMargins(8, 6, 8, 6);
  auto* bar = new PathGroup(&h->host, context.config, nullptr, frame);
  // The fixed width stops the layout from stretching the bar. With margins of 8 on both sides the
  // frame needs 616 pixels.
  bar->setFixedWidth(600);
  box->addWidget(bar);
  bar->refreshPath();
  return frame;
}

// Two starting segments and 18 added ones make twenty. Both strings grow in the same pass, so
// "f18" lines up with "文件夹18".
QWidget* twentyCrumbs(TourContext& context) {
  QString area = "backup/uuid-1/", path = "backup/PC-1/";
  for (int i = 1; i <= 18; ++i) {
    area += QStringLiteral("f%1/").arg(i);
    path += QStringLiteral("文件夹%1/").arg(i);
  }
  return pathBar(context, area, path, 3);
}

QWidget* emptyPage(TourContext& context, int type, const QString& area) {
  context.setScale(1.0);
  HostHolder* h = holder(context);
  // The area serves as both arguments because a bare root such as "backup/" contains no identifier
  // to replace with a name. The last two arguments are 3 and 0 for type 9, 1 and 5 for type 6, and
  // 0 and 0 for types 1 and 8.
  h->host.setLocation(area, area, type == 9 ? 3 : type == 6 ? 1 : 0, type == 6 ? 5 : 0);
  h->host.fileBrowserStack()->resize(700, 420);
  auto* frame = darkFrame(context, "#333134");
  frame->resize(700, 420);
  auto* page = new FileNullWidget(&h->host, nullptr, context.config, frame);
  page->setDpiScale(1.0);  // as the main window does once it knows the screen
  page->setNullType(type);
  return frame;
}

QWidget* attributes(TourContext& context, double scale, bool folder) {
  context.setScale(scale);
  HostHolder* h = holder(context);
  VarnekPC::FileInfo item;
  // A constant time, 14 November 2023 in UTC, so the date does not change from run to run.
  item.showtime = 1.7e9;
  if (folder) {
    h->host.setLocation("share/", "share/", 1, 5);
    item.name = "项目资料";
    item.showpath = "share/项目资料/";
    item.path = "/srv/data/项目资料";
    item.isdir = true;
  } else {
    h->host.setLocation("backup/uuid-1/D/", "backup/PC-1/D/", 3, 7);
    item.name = "a.jpg";
    item.showpath = "backup/PC-1/D/a.jpg";
    item.path = "backup/uuid-1/D/a.jpg";
    // 3.4 MiB, about 3565158 bytes.
    item.size = 3.4 * 1024 * 1024;
  }
  const QPixmap icon(folder ? ":/iconview/IconView/folder.png" : ":/iconview/IconView/pic.png");
  auto* dialog = context.own(
      new AttributeDialog({&h->host, context.config, &h->errors}, item, icon, false, nullptr));
  // Calls the handler directly instead of waiting for a reply. The doubled backslashes are C++
  // escapes, so the dialog receives PC-1\D\a.jpg. The folder case makes no such call.
  if (!folder) dialog->onGetFileAttributes("PC-1\\D\\a.jpg", "a.jpg");
  return dialog;
}
}  // namespace

// Building this list creates no widgets, since each entry carries a function that does so when
// called. The scale in a state's name is plain text, so it must be changed together with the
// number passed in the lambda.
QList<TourState> navigationTourStates() {
  return {
      {"left_column_1.0", [](TourContext& c) { return leftColumn(c, 1.0); }, {}},
      {"left_column_1.5", [](TourContext& c) { return leftColumn(c, 1.5); }, {}},
      {"left_column_2.0", [](TourContext& c) { return leftColumn(c, 2.0); }, {}},
      {"path_bar_pc_safebox",
       [](TourContext& c) { return pathBar(c, "safebox/uuid-1/x/", "safebox/PC-1/x/", 3); },
       {}},
      {"path_bar_twenty_crumbs", [](TourContext& c) { return twentyCrumbs(c); }, {}},
      {"empty_page_type1_backup", [](TourContext& c) { return emptyPage(c, 1, "backup/"); }, {}},
      {"empty_page_type9_backup", [](TourContext& c) { return emptyPage(c, 9, "backup/"); }, {}},
      {"empty_page_type6_share", [](TourContext& c) { return emptyPage(c, 6, "share/"); }, {}},
      {"empty_page_type8_search", [](TourContext& c) { return emptyPage(c, 8, "backup/"); }, {}},
      {"attributes_pc_file_1.0", [](TourContext& c) { return attributes(c, 1.0, false); }, {}},
      {"attributes_pc_file_2.0", [](TourContext& c) { return attributes(c, 2.0, false); }, {}},
      {"attributes_share_folder_1.0", [](TourContext& c) { return attributes(c, 1.0, true); }, {}},
      {"attributes_share_folder_2.0", [](TourContext& c) { return attributes(c, 2.0, true); }, {}},
  };
}
