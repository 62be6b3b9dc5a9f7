// The three listing requests of the file views: a folder page ("list"), a category page of the
// index ("listdb") and a name search over the index ("searchdb"). Each delivers its entries as a
// VarnekPC::FileInfoList inside a QVariant, in the answer's order, with the answer's "pages".
// Frame, lifetime and threads: request_thread.h.
#ifndef DESKTOP_FOUNDATION_LIST_THREADS_H_
#define DESKTOP_FOUNDATION_LIST_THREADS_H_

#include <QList>
#include <QStringList>
#include <QVariant>

#include "desktop/foundation/request_thread.h"

// "ftype" of a category or search request: the five document words for "docall" while the
// document filter is "docall", the filter's one word for "docall" otherwise, else `ftype`.
QJsonValue categoryFtype(const QString& ftype, const QString& docfilter);

// Each keeps at most the entries it asked for ("num"; the area roots, which come unpaged, up to
// 10,000) and drops the rest with one debug line; an answer longer than such a page can be fails
// as a transfer.

// One page of a folder. The area roots "backup/", "safebox/" and "share/" are named by the area
// alone; under "share/" the shares the server marks removed ("fdelete" 1) are dropped.
class FileInfoListThread : public RequestThread {
  Q_OBJECT

 public:
  FileInfoListThread(int area, QString path, QString showpath, QString ftype, QString order,
                     int page, int num, SettingsStore* config, ErrorHandle* errorHandle);
  // The same, and the request carries the client kinds ("client", an array even when empty).
  FileInfoListThread(int area, QStringList clients, QString path, QString showpath, QString ftype,
                     QString order, int page, int num, SettingsStore* config,
                     ErrorHandle* errorHandle);
  ~FileInfoListThread() override;

 signals:
  void myfinished(QVariant datavar, int maxpage);

 protected:
  qint64 replyLimit() const override;
  void readAnswer(const QJsonObject& answer) override;

 private:
  QJsonObject listParams(const QString& ftype, const QString& order, int page, int num);

  int m_area;
  QString m_path;
  QString m_showpath;
  bool m_hideRemovedShares;
  int m_entries;  // the most entries a page keeps
};

// One page of a category of the index. `showtime` is the shot time for pictures in an "sttime"
// order, else the creation time.
class FileDBThread : public RequestThread {
  Q_OBJECT

 public:
  FileDBThread(QList<int> areas, QString uuid, QString ftype, QString order, int page, int num,
               SettingsStore* config, ErrorHandle* errorHandle);
  ~FileDBThread() override;

 signals:
  void myfinished(QVariant datavar, int maxpage);

 protected:
  qint64 replyLimit() const override;
  void readAnswer(const QJsonObject& answer) override;

 private:
  QString m_ftype;
  QString m_order;
  int m_entries;  // the most entries a page keeps
};

// The first page (up to 200 hits) of a name search; `showtime` is the modification time.
class SearchFileInfoListThread : public RequestThread {
  Q_OBJECT

 public:
  SearchFileInfoListThread(QString pattern, QStringList clients, QString path, QString uuid,
                           QString ftype, QString order, SettingsStore* config,
                           ErrorHandle* errorHandle);
  ~SearchFileInfoListThread() override;

 signals:
  void myfinished(QVariant datavar, int maxpage);

 protected:
  static constexpr int kSearchHits = 200;

  qint64 replyLimit() const override;
  void readAnswer(const QJsonObject& answer) override;
};

#endif  // DESKTOP_FOUNDATION_LIST_THREADS_H_
