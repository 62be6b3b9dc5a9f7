// Delivery-to-repaint time of FileModel's pages in a plain icon-mode list view, against the
// same view over a QStandardItemModel that appends each page with one appendRows. Offscreen,
// 1280 x 800, grid 140 x 150, uniform item sizes. Pages reach the model through its page slot
// from the listing thread, answered in-process by the HTTP helpers' seam (no network).
//
//   QT_QPA_PLATFORM=offscreen bench_browser_model_paging [PAGES]   (default 500)
//
// Prints one JSON object: milliseconds per page at pages 1, 100, 250 and PAGES-1 and the totals
// for both models, and the two ratios the goal names.
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <cstdio>

#include "desktop/browser/fake_host.h"
#include "desktop/browser/file_model.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/settings_store.h"

namespace {

constexpr int kRows = 200;

QByteArray pageBody(int pages) {
  QJsonArray files;
  for (int i = 0; i < kRows; ++i) {
    const QString name = QStringLiteral("文件%1.txt").arg(i);
    files << QJsonObject{{"name", name},
                         {"path", "\\srv\\S\\" + name},
                         {"type", "doc"},
                         {"size", i},
                         {"modtime", 1.6e9 + i}};
  }
  return QJsonDocument(QJsonObject{{"result", true},
                                   {"data", QJsonObject{{"files", files}, {"pages", pages}}}})
      .toJson(QJsonDocument::Compact);
}

void setUpView(QListView* view, QAbstractItemModel* model) {
  view->setViewMode(QListView::IconMode);
  view->setGridSize(QSize(140, 150));
  view->setUniformItemSizes(true);
  view->setResizeMode(QListView::Adjust);
  view->resize(1280, 800);
  view->setModel(model);
  view->show();
}

void repaintNow(QListView* view) {
  QCoreApplication::processEvents();
  view->viewport()->repaint();
}

// FileModel: the time from the page's arrival (rows about to be inserted or reset) to the end
// of the repaint, per page.
QList<double> fileModelPages(int pages) {
  const QByteArray body = pageBody(pages);
  HttpCallRecorder seam([&body](const HttpCall&, HttpReply* reply) {
    reply->body = body;
    return true;
  });
  // The rows' file icon, as the program's icon table would give it.
  QTemporaryDir icons;
  QImage icon(64, 64, QImage::Format_ARGB32);
  icon.fill(Qt::gray);
  icon.save(icons.filePath("icon-file.png"));
  FakeHost host;
  host.iconFolder = icons.path();
  host.setLocation("/srv/S/", "share/S/", 1, 5);
  SettingsStore config;
  config.m_httpConf.host = QStringLiteral("127.0.0.1");
  config.m_httpConf.port = QStringLiteral("9");
  ErrorHandle errors;
  FileModel model(&host, &config, &errors);
  QListView view;
  setUpView(&view, &model);
  QElapsedTimer clock;
  QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, [&] { clock.start(); });
  QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset, [&] { clock.start(); });
  QSignalSpy over(&model, &FileModel::getfilesover);
  QSignalSpy added(&model, &FileModel::getfilesaddover);
  QList<double> times;
  model.refresh();
  over.wait(30000);
  repaintNow(&view);
  times << clock.nsecsElapsed() / 1e6;
  for (int page = 1; page < pages; ++page) {
    model.nextPage();
    added.wait(30000);
    repaintNow(&view);
    times << clock.nsecsElapsed() / 1e6;
  }
  return times;
}

// The reference: the same view and rows over a QStandardItemModel, one appendRows per page.
QList<double> referencePages(int pages) {
  QImage image(64, 64, QImage::Format_ARGB32);
  image.fill(Qt::gray);
  const QIcon icon(QPixmap::fromImage(image));
  QStandardItemModel model;
  QListView view;
  setUpView(&view, &model);
  QList<double> times;
  for (int page = 0; page < pages; ++page) {
    QList<QStandardItem*> rows;
    for (int i = 0; i < kRows; ++i)
      rows << new QStandardItem(icon, QStringLiteral("文件%1.txt").arg(i));
    QElapsedTimer clock;
    clock.start();
    model.invisibleRootItem()->appendRows(rows);
    repaintNow(&view);
    times << clock.nsecsElapsed() / 1e6;
  }
  return times;
}

double total(const QList<double>& times) {
  double sum = 0;
  for (double t : times) sum += t;
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QApplication app(argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
  const int pages = argc > 1 ? qMax(2, atoi(argv[1])) : 500;
  const QList<double> model = fileModelPages(pages);
  const QList<double> reference = referencePages(pages);
  QJsonObject out{{"pages", pages},
                  {"model_total_ms", total(model)},
                  {"reference_total_ms", total(reference)},
                  {"total_ratio", total(model) / qMax(total(reference), 1e-9)},
                  {"last_to_first_ratio", model.last() / qMax(model.value(1), 1e-9)}};
  for (int at : {1, 100, 250, pages - 1}) {
    if (at >= pages) continue;
    out[QStringLiteral("model_page_%1_ms").arg(at)] = model.at(at);
    out[QStringLiteral("reference_page_%1_ms").arg(at)] = reference.at(at);
  }
  std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
  return 0;
}
