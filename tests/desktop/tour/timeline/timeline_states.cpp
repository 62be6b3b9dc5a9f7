// The timeline page in its named states: three days, the catch-all group and the index at 1.0
// and 2.0, a band across two groups, audio by artist, and the index after a month click.
#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include "desktop/browser/fake_host.h"
#include "desktop/browser/time_axis_widget.h"
#include "desktop/browser/time_line_widget.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnails.h"
#include "tests/desktop/tour/tour.h"

namespace {

// Holds the page's collaborators; the page fills it. Requests never leave the stage.
struct TimelineStage : QWidget {
  // The host has its location before the page is built on it. The size is read from the settings,
  // so the caller must set the scale first.
  TimelineStage(SettingsStore* config, int fileType) {
    host.setLocation("backup/", "backup/", 0, fileType);
    page = new TimeAxisWidget(&host, config, &errors, this);
    // Drops the page's requests, so the only files it gets are those passed to deliver().
    page->setRequestSink([](int) {});
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(page);
    // Scale 1.0 gives 900 x 560 and scale 2.0 gives 1800 x 1120.
    resize(int(900 * config->dpiscale), int(560 * config->dpiscale));
  }
  // Plays one round of loading by hand. The group mode is chosen first and is off just for file
  // type 3, the audio state. The reload then sends its request into the empty sink, and the files
  // are delivered as if they were the answer.
  void deliver(const VarnekPC::FileInfoList& files) {
    page->setGroupMode(host.currentFileType() != 3);
    page->reloadFiles();
    page->OnGetFilesDB(QVariant::fromValue(files), 1);
  }
  FakeHost host;
  ErrorHandle errors;
  TimeAxisWidget* page;
};

// The time is in seconds since the epoch, and 0 is used for a file without a date. The path has a
// leading slash, the shown path does not.
VarnekPC::FileInfo file(const QString& name, double seconds) {
  VarnekPC::FileInfo info;
  info.name = name;
  info.path = "/backup/u1/" + name;
  info.showpath = "backup/u1/" + name;
  info.type = QStringLiteral("pic");
  info.size = 123456;
  info.showtime = seconds;
  return info;
}

// A cached thumbnail, as the thumbnail thread would leave it.
void writeThumbnail(const VarnekPC::FileInfo& info, int shade) {
  const QString path = thumbnailCachePath(info);
  // With no cache path there is nowhere to store a picture, so the file goes without one.
  if (path.isEmpty()) return;
  QImage image(200, 170, QImage::Format_RGB32);
  // The hue wraps at 360. The last file, index 17, has shade 17 * 37 = 629 and so hue 269, with
  // the ellipse on the opposite side at 89.
  image.fill(QColor::fromHsv(shade % 360, 120, 200));
  QPainter painter(&image);
  painter.setBrush(QColor::fromHsv((shade + 180) % 360, 90, 240));
  painter.drawEllipse(QRect(60, 40, 80, 80));
  // Finishes the drawing before the image is written out.
  painter.end();
  image.save(path, "PNG");
}

// Noon in the machine's own time zone: read back as local time, the value falls on the same day in
// any zone, well away from midnight.
double local(int y, int m, int d) {
  return double(QDateTime(QDate(y, m, d), QTime(12, 0), Qt::LocalTime).toSecsSinceEpoch());
}

// Sixteen dated files, 8 + 3 + 5, and two without a date make eighteen. The days run from newest
// to oldest over two months, March 2021 and December 2020, which the month-click state relies on.
VarnekPC::FileInfoList threeDays() {
  VarnekPC::FileInfoList files;
  const QStringList suffixes = {"jpg", "png", "mp4"};
  const int counts[] = {8, 3, 5};
  const double days[] = {local(2021, 3, 15), local(2021, 3, 2), local(2020, 12, 31)};
  // The name joins the day's index and the file's index, and the suffixes repeat every three
  // files: day 0, file 1 is IMG_01.png.
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < counts[d]; ++i)
      files << file(QString("IMG_%1%2.%3").arg(d).arg(i).arg(suffixes[i % 3]), days[d]);
  files << file("scan.jpg", 0) << file("old.png", 0);
  // 37 shares no factor with 360, so the eighteen hues all differ.
  for (int i = 0; i < files.size(); ++i) writeThumbnail(files[i], i * 37);
  return files;
}

// The scale is stored before the stage is built, because its constructor sizes itself from it.
// File type 2 makes deliver() turn grouping on.
TimelineStage* daysStage(TourContext& ctx, double scale) {
  ctx.setScale(scale);
  auto* stage = ctx.own(new TimelineStage(ctx.config, 2));
  // The argument is evaluated first, so the thumbnails are on disk before the page hears of the
  // files.
  stage->deliver(threeDays());
  // Applied after delivery, so the rows just created are scaled as well.
  stage->page->setDpiScale(scale);
  return stage;
}

// Delivers the event before returning, which lets it live on the stack. The position is relative
// to the target widget. On a release the held-buttons value is empty, as Qt reports it once the
// button is up.
void sendMouse(QWidget* to, QEvent::Type type, QPoint pos) {
  QMouseEvent event(type, pos, to->mapToGlobal(pos), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(to, &event);
}

}  // namespace

QList<TourState> timelineTourStates() {
  QList<TourState> states;
  states << TourState{
      "timeline_days_1.0", [](TourContext& ctx) { return daysStage(ctx, 1.0); }, {}};
  states << TourState{
      "timeline_days_2.0", [](TourContext& ctx) { return daysStage(ctx, 2.0); }, {}};
  states << TourState{"timeline_band_two_groups",
                      [](TourContext& ctx) { return daysStage(ctx, 1.0); },
                      [](QWidget* widget) {
                        auto* page = static_cast<TimelineStage*>(widget)->page;
                        // The points are measured on the 900 x 560 page at scale 1.0. Changing the
                        // number of files per day can move the groups, and the band may then no
                        // longer cross two of them.
                        sendMouse(page, QEvent::MouseButtonPress, QPoint(200, 250));
                        // No release follows, so the 220 x 180 band is still being dragged when
                        // the picture is taken.
                        sendMouse(page, QEvent::MouseMove, QPoint(420, 430));
                      }};
  states << TourState{"timeline_audio_by_artist",
                      [](TourContext& ctx) {
                        ctx.setScale(1.0);
                        // Set before the stage is created, so the page finds the setting from the
                        // start.
                        ctx.config->audiogroup = 1;
                        auto* stage = ctx.own(new TimelineStage(ctx.config, 3));
                        VarnekPC::FileInfoList songs;
                        // Songs by the same artist stand next to each other: two, one and two.
                        // Their times are all 0, so dates cannot tell them apart.
                        const QStringList artists = {"Abba", "Abba", "Beck", "#", "#"};
                        for (int i = 0; i < artists.size(); ++i) {
                          VarnekPC::FileInfo song = file(QString("track%1.mp3").arg(i), 0);
                          song.artist = artists[i];
                          songs << song;
                        }
                        stage->deliver(songs);
                        return stage;
                      },
                      {}};
  states << TourState{
      "timeline_index_after_month_click", [](TourContext& ctx) { return daysStage(ctx, 1.0); },
      [](QWidget* widget) {
        TimeLineWidget* index = static_cast<TimelineStage*>(widget)->page->timeLine();
        // Needs at least two top-level items, with a child under the second. Both lookups return
        // null when there is no such item, and the lines below use the results unchecked.
        QTreeWidgetItem* december = index->topLevelItem(1);
        index->OnItemClickedSlot(december, 0);
        // A real click would select the item, but calling the slot directly does not, so the
        // selection is made by hand first.
        december->child(0)->setSelected(true);
        index->OnItemClickedSlot(december->child(0), 0);
      }};
  return states;
}
