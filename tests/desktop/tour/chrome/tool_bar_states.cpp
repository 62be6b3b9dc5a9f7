// The browser tool bar in its named states: breadcrumbs of a share folder, the picture timeline,
// audio by singer, documents filtered to PDF, and the device list open.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "desktop/foundation/records.h"
#include "desktop/shell/chrome/path_widget.h"
#include "tests/desktop/tour/chrome/chrome_tour.h"
#include "tests/desktop/tour/tour_support.h"

namespace {

QVariant devices() {
  VarnekPC::UuidnameInfoList list;
  list << VarnekPC::UuidnameInfo{"all", "", "所有设备", false, 0}
       << VarnekPC::UuidnameInfo{"i1", "ios", "小王的 iPhone", false, 0}
       << VarnekPC::UuidnameInfo{"a1", "android", "客厅平板 已注销", false, 1}
       << VarnekPC::UuidnameInfo{"a2", "android", "一个名字很长很长很长很长很长的安卓手机", false,
                                 0}
       // A zero-width space and a line separator, shown as their codes.
       << VarnekPC::UuidnameInfo{"a3", "android", QStringLiteral("Phone\u200Btwo\u2028line2"),
                                 false, 0};
  return QVariant::fromValue(list);
}

// A shown tool bar at `scale` over the place (area, work station, file type).
PathWidget* toolBar(TourContext& context, double scale, const QString& area, int work, int type) {
  context.setScale(scale);
  // The store is shared by every state: start each from the category defaults.
  context.config->istimeaxis = false;
  context.config->audiogroup = 0;
  context.config->docfilter = "docall";
  auto* holder = context.own(new StageHolder);
  holder->host.place.setLocation(area, area, work, type);
  QWidget& window = holder->host.window;
  window.resize(static_cast<int>(900 * scale), static_cast<int>(45 * scale));
  auto* bar = new PathWidget(&holder->host, context.config, &holder->errors, &window);
  bar->setDpiScale(scale);
  bar->setGeometry(0, 0, window.width(), bar->height());
  window.show();
  QTest::qWaitForWindowExposed(&window);
  bar->fileTypeChanged(QString());
  bar->handlePathChanged(area, area, workStationOf(work), PathChangedReason::kArea);
  return bar;
}

// The bar and its open drop-down, as the screen shows them.
QWidget* deviceListOpen(TourContext& context, double scale) {
  PathWidget* bar = toolBar(context, scale, "backup/", 0, 2);
  bar->onCheckUuidOver(devices());
  QComboBox* combo = bar->deviceCombo();
  combo->setCurrentIndex(1);
  combo->showPopup();
  QWidget* popup = combo->view()->window();
  QTest::qWaitForWindowExposed(popup);
  const QImage top = bar->grab().toImage();
  const QImage list = popup->grab().toImage();
  // The list drops down under the combo box.
  const QPoint at = combo->mapTo(bar, QPoint(0, combo->height()));
  combo->hidePopup();
  QImage picture(top.width(), qMax(top.height(), at.y() + list.height()), QImage::Format_ARGB32);
  picture.fill(QColor("#2A292C"));
  QPainter painter(&picture);
  painter.drawImage(0, 0, top);
  painter.drawImage(at, list);
  painter.end();
  auto* label = context.own(new QLabel);
  label->setPixmap(QPixmap::fromImage(picture));
  label->resize(picture.size());
  return label;
}

}  // namespace

QList<TourState> toolBarTourStates() {
  QList<TourState> states;
  addScaled(states, "toolbar_share_crumbs", [](TourContext& c, double s) -> QWidget* {
    return toolBar(c, s, "share/照片/2024 旅行/", 1, 5);
  });
  addScaled(states, "toolbar_backup_root_sort_off",
            [](TourContext& c, double s) -> QWidget* { return toolBar(c, s, "backup/", 3, 7); });
  addScaled(states, "toolbar_pictures_timeline", [](TourContext& c, double s) -> QWidget* {
    PathWidget* bar = toolBar(c, s, "backup/", 0, 2);
    bar->categoryButton("btnTimeAxis")->click();
    return bar;
  });
  addScaled(states, "toolbar_audio_singer", [](TourContext& c, double s) -> QWidget* {
    PathWidget* bar = toolBar(c, s, "backup/", 0, 3);
    bar->categoryButton("btnSinger")->click();
    return bar;
  });
  addScaled(states, "toolbar_documents_pdf", [](TourContext& c, double s) -> QWidget* {
    PathWidget* bar = toolBar(c, s, "backup/", 0, 1);
    bar->categoryButton("pdf")->click();
    return bar;
  });
  addScaled(states, "toolbar_device_long_name", [](TourContext& c, double s) -> QWidget* {
    PathWidget* bar = toolBar(c, s, "backup/", 0, 4);
    bar->onCheckUuidOver(devices());
    bar->deviceCombo()->setCurrentIndex(3);
    return bar;
  });
  // The name the main window's tour will use, and its large variant.
  states.append({"browse_device_list_open",
                 [](TourContext& c) -> QWidget* { return deviceListOpen(c, 1.0); },
                 {}});
  states.append({"browse_device_list_open_2.0",
                 [](TourContext& c) -> QWidget* { return deviceListOpen(c, 2.0); },
                 {}});
  return states;
}
