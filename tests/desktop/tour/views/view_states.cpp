// The file views and their menus in their named states: the icon grid with a selection and a
// band under way, the details view sorted by time, the blank-area menu with its sort sub-menu
// open and the share area's item menu for two items.
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "desktop/browser/fake_host.h"
#include "desktop/browser/file_menu.h"
#include "desktop/browser/file_model.h"
#include "desktop/browser/file_view.h"
#include "desktop/browser/tree_view.h"
#include "desktop/browser/view_test_support.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnails.h"
#include "tests/desktop/tour/views/views_tour.h"

namespace {

// Keeps what a view needs besides the settings, and shows the view filling it.
struct ViewStage : QWidget {
  // The main window's dark backdrop, which the views let show through.
  ViewStage() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor("#1F1E21"));
    palette.setColor(QPalette::Base, QColor("#1F1E21"));
    setPalette(palette);
    setAutoFillBackground(true);
  }
  FakeHost host;
  ErrorHandle errors;
  view_testing::RecordingActions actions;
};

VarnekPC::FileInfo row(const QString& name, bool dir, const QString& folder) {
  VarnekPC::FileInfo info;
  info.name = name;
  info.path = folder + name;
  info.showpath = folder + name + (dir ? "/" : "");
  info.type = dir ? QStringLiteral("dir") : QStringLiteral("jpg");
  info.isdir = dir;
  info.size = 1000 + name.size();
  info.showtime = 1.7e9;
  return info;
}

// A cached thumbnail for a picture row, so the grid paints it as the loader would leave it.
void writeThumbnail(const VarnekPC::FileInfo& info, const QColor& colour) {
  const QString path = thumbnailCachePath(info);
  if (path.isEmpty()) return;
  QImage image(200, 170, QImage::Format_RGB32);
  image.fill(colour);
  QPainter painter(&image);
  painter.setBrush(colour.lighter(160));
  painter.drawEllipse(QRect(60, 40, 80, 80));
  painter.end();
  image.save(path, "PNG");
}

void setRows(FileModel* model, const VarnekPC::FileInfoList& rows) {
  QMetaObject::invokeMethod(model, "getfiles", Qt::DirectConnection,
                            Q_ARG(QVariant, QVariant::fromValue(rows)), Q_ARG(int, 1));
}

QWidget* iconGrid(TourContext& context) {
  context.config->showmode = 0;
  auto* stage = context.own(new ViewStage);
  stage->resize(700, 500);
  stage->host.setLocation("backup/pc1", "backup/PC-1/", 3, 7);
  auto* view = new FileView(&stage->host, &stage->actions, context.config, &stage->errors, stage);
  view->setGeometry(stage->rect());
  const QString folder = "backup/pc1/";
  VarnekPC::FileInfoList rows = {row("C", true, folder), row("D", true, folder)};
  const QList<QColor> colours = {"#3A6EA5", "#A5543A", "#4E9A4E", "#8A5BA8", "#B59B3A"};
  for (int i = 0; i < colours.size(); ++i) {
    rows << row(QStringLiteral("IMG_20240%1.jpg").arg(i + 1), false, folder);
    writeThumbnail(rows.last(), colours.at(i));
  }
  rows << row("保险箱", true, folder);
  setRows(view->fileModel(), rows);
  for (int r : {2, 3, 4}) view->fileModel()->selectRow(r);
  return stage;
}

// A Ctrl band from empty space below the grid up into the gap under the second row: it keeps
// the three selected pictures and reaches no cell yet.
void bandUnderWay(QWidget* stage) {
  auto* view = stage->findChild<FileView*>();
  view->setFocus();
  QWidget* vp = view->viewport();
  view_testing::sendMouse(vp, QEvent::MouseButtonPress, QPoint(600, 470), Qt::LeftButton,
                          Qt::LeftButton, Qt::ControlModifier);
  view_testing::sendMouse(vp, QEvent::MouseMove, QPoint(90, 305), Qt::NoButton, Qt::LeftButton,
                          Qt::ControlModifier);
}

QWidget* detailsVideo(TourContext& context) {
  context.config->showmode = 0;  // sets the duration column without a request
  context.config->sorttypeone = 1;
  context.config->sorttypetwo = 1;
  auto* stage = context.own(new ViewStage);
  stage->resize(900, 400);
  stage->host.setLocation("backup/", "backup/", 0, 4);
  auto* tree =
      new TreeView(&stage->host, &stage->actions, context.config, &stage->errors, nullptr, stage);
  tree->setGeometry(stage->rect());
  tree->fileTypeChanged("video");
  context.config->showmode = 1;
  VarnekPC::FileInfoList rows;
  const QStringList names = {"海边日落.mp4", "生日聚会 2024.mov", "猫.mp4", "旅行 Vlog 第三集.mp4"};
  for (int i = 0; i < names.size(); ++i) {
    VarnekPC::FileInfo info = row(names.at(i), false, "backup/u1/视频/");
    info.showtime = 1.7e9 - i * 86400 * 3;
    info.size = 1.5e8 / (i + 1);
    info.duration = 95 + i * 1234;
    rows << info;
  }
  setRows(tree->fileModel(), rows);
  tree->setDpiScale(1.0);
  tree->updateSortIndicator();
  // The details sheet sets no background; the window's backdrop stands in for it here.
  tree->setStyleSheet(tree->styleSheet() + "QTreeView { background: #1F1E21; }");
  return stage;
}

// Both windows of a menu and its open sub-menu, side by side as the screen shows them.
QWidget* menuPicture(TourContext& context, FileMenu* menu, QMenu* open) {
  menu->popup(QPoint(0, 0));
  QTest::qWaitForWindowExposed(menu);
  QImage main = menu->grab().toImage();
  QImage sub;
  if (open) {
    open->popup(QPoint(menu->width() - 4, 0));
    QTest::qWaitForWindowExposed(open);
    sub = open->grab().toImage();
    open->hide();
  }
  menu->hide();
  QImage picture(main.width() + sub.width() - 4, qMax(main.height(), sub.height()),
                 QImage::Format_ARGB32);
  picture.fill(QColor("#333134"));
  QPainter painter(&picture);
  painter.drawImage(0, 0, main);
  // The sort entry is the last of the main menu: the sub-menu opens level with its bottom.
  if (!sub.isNull())
    painter.drawImage(main.width() - 4, qMax(0, main.height() - sub.height()), sub);
  painter.end();
  auto* label = context.own(new QLabel);
  label->setPixmap(QPixmap::fromImage(picture));
  label->resize(picture.size());
  delete menu;
  return label;
}

QWidget* blankSortMenu(TourContext& context, double scale) {
  context.setScale(scale);
  context.config->showmode = 0;
  context.config->sorttypeone = 1;
  context.config->sorttypetwo = 1;
  FakeHost host;
  host.setLocation("backup/u1/图片/", "backup/u1/图片/", 0, 2);
  FileMenu* menu = FileMenu::blankMenu(WorkStation::kCategory, &host, context.config, nullptr);
  return menuPicture(context, menu, menu->sortMenu());
}

QWidget* shareItemMenu(TourContext& context) {
  FakeHost host;
  host.setLocation("share/", "share/", 1, 5);
  const VarnekPC::FileInfoList two = {row("照片", true, "/srv/"), row("文档", true, "/srv/")};
  return menuPicture(context,
                     FileMenu::itemMenu(two, WorkStation::kShare, &host, context.config, nullptr),
                     nullptr);
}

}  // namespace

QList<TourState> viewTourStates() {
  return {
      {"views-icon-grid-band", iconGrid, bandUnderWay},
      {"views-details-video-time-desc", detailsVideo, {}},
      {"menu-blank-sort-1.0", [](TourContext& c) { return blankSortMenu(c, 1.0); }, {}},
      {"menu-blank-sort-2.0", [](TourContext& c) { return blankSortMenu(c, 2.0); }, {}},
      {"menu-share-two-items", shareItemMenu, {}},
  };
}
