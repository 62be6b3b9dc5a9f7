// Test support for the timeline's Qt Test programs: a C locale and the Sao Paulo time zone set
// before the application starts, file rows of given local times, and one page over a FakeHost.
// Header-only; included by tests alone.
#ifndef DESKTOP_BROWSER_TIME_AXIS_TEST_SUPPORT_H_
#define DESKTOP_BROWSER_TIME_AXIS_TEST_SUPPORT_H_

#include <QApplication>
#include <QDateTime>
#include <QScrollArea>
#include <QtTest>
#include <ctime>
#include <memory>

#include "desktop/browser/fake_host.h"
#include "desktop/browser/model_test_support.h"
#include "desktop/browser/time_axis_list_view.h"
#include "desktop/browser/time_axis_widget.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"

// "MMM" gives "Mar"; days are those of Sao Paulo.
#define TIME_AXIS_TEST_MAIN(TestClass)                        \
  int main(int argc, char** argv) {                           \
    qputenv("LC_ALL", "C");                                   \
    qputenv("TZ", "America/Sao_Paulo");                       \
    tzset();                                                  \
    QApplication::setAttribute(Qt::AA_DisableHighDpiScaling); \
    QApplication app(argc, argv);                             \
    TestClass test;                                           \
    return QTest::qExec(&test, argc, argv);                   \
  }

namespace time_axis_testing {

inline double localSeconds(int y, int m, int d, int h = 12) {
  return double(QDateTime(QDate(y, m, d), QTime(h, 0), Qt::LocalTime).toSecsSinceEpoch());
}

inline VarnekPC::FileInfo picture(const QString& name, double seconds) {
  VarnekPC::FileInfo info;
  info.name = name;
  info.path = "/backup/u1/" + name;
  info.showpath = "backup/u1/" + name;
  info.type = QStringLiteral("pic");
  info.showtime = seconds;
  info.size = 1000;
  return info;
}

inline VarnekPC::FileInfo song(const QString& name, const QString& artist, const QString& album) {
  VarnekPC::FileInfo info = picture(name, localSeconds(2021, 1, 1));
  info.type = QStringLiteral("audio");
  info.artist = artist;
  info.album_name = album;
  return info;
}

// `count` pictures "<prefix><i>.jpg" of one local day.
inline VarnekPC::FileInfoList day(const QString& prefix, int count, double seconds) {
  VarnekPC::FileInfoList files;
  for (int i = 0; i < count; ++i) files << picture(prefix + QString::number(i) + ".jpg", seconds);
  return files;
}

// One page with its collaborators; requests go to a closed port unless a recorder answers.
struct PageRig {
  explicit PageRig(int fileType = 2, QSize pageSize = QSize(1000, 600)) {
    config.m_httpConf.host = QStringLiteral("127.0.0.1");
    config.m_httpConf.port = QStringLiteral("9");
    config.m_httpConf.session = QStringLiteral("test-session");
    config.istimeaxis = true;
    host.setLocation("backup/", "backup/", 0, fileType);
    page = std::make_unique<TimeAxisWidget>(&host, &config, &errors);
    windowOpenLocal = page->services()->openLocal;
    page->services()->openLocal = [this](const QString& path) { opened << path; };
    page->services()->showAttributes = [this](const VarnekPC::FileInfo& row, const QPixmap&) {
      attributes << row.name;
    };
    page->setRequestSink([this](int number) { requested << number; });
    page->resize(pageSize);
    page->show();
  }
  // Starts over as the window would, then hands the page `files` as page 0's answer.
  void load(const VarnekPC::FileInfoList& files, int maxpage = 1) {
    page->setGroupMode(host.fileType != 3);
    page->reloadFiles();
    deliver(files, maxpage);
  }
  void deliver(const VarnekPC::FileInfoList& files, int maxpage = 1) {
    page->OnGetFilesDB(QVariant::fromValue(files), maxpage);
    QCoreApplication::processEvents();
  }
  QString status() { return browser_testing::statusOf(host); }

  FakeHost host;
  SettingsStore config;
  ErrorHandle errors;
  std::unique_ptr<TimeAxisWidget> page;
  QStringList opened;
  // The page's own opener, through the window's seams, for a test that puts it back.
  std::function<void(const QString&)> windowOpenLocal;
  QStringList attributes;
  QList<int> requested;  // page numbers, while the sink is set
};

}  // namespace time_axis_testing

#endif  // DESKTOP_BROWSER_TIME_AXIS_TEST_SUPPORT_H_
