// Test support for the browser's Qt Test programs: a private settings file naming the usage
// record, a private thumbnail cache, and one FileModel over a FakeHost watched by Qt's model
// tester, its feedback written by a ListingStatus. Header-only; included by tests alone.
#ifndef DESKTOP_BROWSER_MODEL_TEST_SUPPORT_H_
#define DESKTOP_BROWSER_MODEL_TEST_SUPPORT_H_

#include <QAbstractItemModelTester>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "desktop/browser/fake_host.h"
#include "desktop/browser/file_model.h"
#include "desktop/browser/listing_status.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"

namespace browser_testing {

// Points the usage stand-in at `dir`/usage.jsonl and the product folder at `dir`/cache. The
// usage stand-in reads its settings once per process: call from initTestCase.
inline void useTestFolders(const QTemporaryDir& dir) {
  QFile settings(dir.filePath("settings.json"));
  settings.open(QIODevice::WriteOnly);
  settings.write(
      QJsonDocument(QJsonObject{{"wendrik_record", dir.filePath("usage.jsonl")}}).toJson());
  settings.close();
  settings.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  qputenv("BREVANE_SETTINGS", QFile::encodeName(settings.fileName()));
  qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath("cache")));
}

// The usage events recorded since the record was last removed: [category, action, pairs].
inline QList<QJsonArray> usageEvents(const QTemporaryDir& dir) {
  QFile file(dir.filePath("usage.jsonl"));
  QList<QJsonArray> events;
  if (!file.open(QIODevice::ReadOnly)) return events;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QJsonObject record = QJsonDocument::fromJson(line).object();
    if (record.value("call").toString() != "trackEvent2") continue;
    const QJsonArray args = record.value("args").toArray();
    events << QJsonArray{args.at(0), args.at(1), args.at(5)};
  }
  return events;
}

// A page answer of the listing routes.
inline QByteArray pageAnswer(const QJsonArray& files, int pages) {
  return QJsonDocument(QJsonObject{{"result", true},
                                   {"data", QJsonObject{{"files", files}, {"pages", pages}}}})
      .toJson(QJsonDocument::Compact);
}

// `count` files "f<first>.txt" ... listed under `folder` (server path with "/").
inline QJsonArray fileEntries(const QString& folder, int first, int count) {
  QJsonArray files;
  for (int i = first; i < first + count; ++i) {
    const QString name = QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
    files << QJsonObject{{"name", name},
                         {"path", QString(folder + name).replace('/', '\\')},
                         {"type", "doc"},
                         {"size", 10},
                         {"modtime", 1.6e9}};
  }
  return files;
}

// One model with its collaborators; the model tester stops the test at the first fault.
struct ModelRig {
  ModelRig() {
    config.m_httpConf.host = QStringLiteral("127.0.0.1");
    config.m_httpConf.port = QStringLiteral("9");
    config.m_httpConf.session = QStringLiteral("test-session");
    model = std::make_unique<FileModel>(&host, &config, &errors);
    status.watch(model.get());
    tester = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  // Rows as a first page of a folder listing delivers them, without a request.
  void setRows(const VarnekPC::FileInfoList& rows, int maxpage = 1) {
    QMetaObject::invokeMethod(model.get(), "getfiles", Qt::DirectConnection,
                              Q_ARG(QVariant, QVariant::fromValue(rows)), Q_ARG(int, maxpage));
  }

  FakeHost host;
  ListingStatus status{&host};
  SettingsStore config;
  ErrorHandle errors;
  std::unique_ptr<FileModel> model;
  std::unique_ptr<QAbstractItemModelTester> tester;
};

// What the status line shows, as "text|timeout" (0 while no clear is pending).
inline QString statusOf(FakeHost& host) {
  StatusBar* bar = host.statusBar();
  const int timeout = bar->messageTimer()->isActive() ? bar->messageTimer()->interval() : 0;
  return bar->label()->text() + "|" + QString::number(timeout);
}

// The model's signals in order, each with the status line at that moment.
struct SignalLog {
  explicit SignalLog(ModelRig& rig) {
    FileModel* model = rig.model.get();
    FakeHost* host = &rig.host;
    QObject::connect(model, &FileModel::modelchanged, model, [this] { lines << "modelchanged"; });
    QObject::connect(model, &FileModel::getfilenull, model, [this, host](int type) {
      lines << QStringLiteral("getfilenull %1 [%2]").arg(type).arg(statusOf(*host));
    });
    QObject::connect(model, &FileModel::getfilesover, model,
                     [this, host] { lines << "getfilesover [" + statusOf(*host) + "]"; });
    QObject::connect(model, &FileModel::getfilesaddover, model,
                     [this, host] { lines << "getfilesaddover [" + statusOf(*host) + "]"; });
  }
  QStringList lines;
};

inline VarnekPC::FileInfo fileRow(const QString& name, bool dir = false) {
  VarnekPC::FileInfo info;
  info.name = name;
  info.path = "share/" + name;
  info.showpath = "share/" + name + (dir ? "/" : "");
  info.type = dir ? QStringLiteral("dir") : QStringLiteral("doc");
  info.isdir = dir;
  return info;
}

}  // namespace browser_testing

#endif  // DESKTOP_BROWSER_MODEL_TEST_SUPPORT_H_
