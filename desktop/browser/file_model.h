// The table model behind the icon view and the details view: the files and folders of the
// current location, loaded a page of 200 at a time through the foundation's listing threads,
// with its own per-row selection flags.
//
// Threads: window thread only. Each request runs in its own worker thread; its answer arrives
// queued and is applied only while it belongs to the current listing: `refresh` and
// `searchRefresh` start a new generation, and answers of older ones are dropped unseen.
//
// Signals, in the order one listing emits them: `modelchanged` before a request, `getfilenull`
// 0 when a listing or search starts, then on the answer `getfilenull` with the empty-state code
// when there are no rows, and last `getfilesover` (first page, failure, no further page) or
// `getfilesaddover` (a further page). A first page replaces the rows with one model reset; a
// further page is inserted (rowsInserted over the new rows only), before the "保险箱" row of a
// PC client's root folder, which stays last.
//
// The model shows nothing itself: the loading, selection and request signals below carry what
// the status line and the usage record need, and `ListingStatus` writes them. They are emitted
// at the moments the texts belong to, before the listing signals that follow them.
#ifndef DESKTOP_BROWSER_FILE_MODEL_H_
#define DESKTOP_BROWSER_FILE_MODEL_H_

#include <QAbstractTableModel>
#include <QFont>
#include <QItemSelectionModel>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/records.h"

class BrowserHost;
class ErrorHandle;
class SettingsStore;

class FileModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kPageSize = 200;

  // How a load ended, for the status line.
  enum class LoadEnd {
    kLoaded,        // a page or a search result arrived
    kListFailed,    // the listing failed
    kSearchFailed,  // the search failed
    kNothing        // no request was made (no further page, an empty search)
  };

  // `host`, `config` and `errors` outlive the model; `parent` is the main window.
  FileModel(BrowserHost* host, SettingsStore* config, ErrorHandle* errors,
            QObject* parent = nullptr);
  ~FileModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  VarnekPC::FileInfoList files() const { return m_rows; }
  // `row` must be valid.
  VarnekPC::FileInfo fileAt(int row) const { return m_rows.at(row); }
  bool hasNextPage() const { return m_page < m_maxpage - 1; }
  int page() const { return m_page; }
  int maxpage() const { return m_maxpage; }
  int anchor() const { return m_anchor; }
  QString listpath() const { return m_listpath; }
  void resetView();

  // Selection flags; rows outside the list are ignored.
  void selectRow(int row);
  void deselectRow(int row);
  void selectRange(int row);
  void selectAll();
  void clearSelection();
  int selectedCount() const;
  VarnekPC::FileInfoList selectedFiles();
  // The details view's row selection, read while `showmode` is 1.
  void setDetailsSelection(QItemSelectionModel* selection) { m_detailsSelection = selection; }

  // Resource path of the icon of `info` in the icon view (false) or the details view (true),
  // before any thumbnail.
  QString iconResource(const VarnekPC::FileInfo& info, bool listView) const;

 signals:
  void modelchanged();
  void getfilesover();
  void getfilesaddover();
  void tokentimeout();
  void getfilenull(int type);
  // Status feedback: a load began or ended; every row was selected (`count` of them, a single
  // folder when `oneFolder`); the selection was cleared.
  void loadingBegun();
  void loadingEnded(FileModel::LoadEnd end);
  void allSelected(int count, bool oneFolder);
  void selectionCleared();
  // A folder or index listing of `fileType` was requested; a search was requested.
  void listingRequested(FileType fileType);
  void searchRequested();

 public:
  // The text of the search whose results the model holds (or loads); empty for a listing.
  QString shownSearch() const { return m_search; }

 public slots:
  void refresh();
  void refresh(QString path, QString showpath);
  void searchRefresh(QString name);
  void nextPage();
  void EmptySendSig();

 private slots:
  void getfiles(QVariant var, int maxpage);
  void getfilesdb(QVariant var, int maxpage);
  void getsearchfiles(QVariant var, int maxpage);
  void geterror(int code, QString msg);
  void getsearcherror(int code, QString msg);

 private:
  void startListing(const QString& path, const QString& showpath);
  void requestListing(const QString& path, const QString& showpath);
  void requestIndex(FileType fileType, const QString& order);
  void requestFolder(FileType fileType, const QString& path, const QString& showpath,
                     const QString& order);
  void beginRequest();
  void clearRows();
  void applyPage(const VarnekPC::FileInfoList& delivered, int maxpage, bool withSafebox);
  bool appendSafeboxRow();
  void failed(LoadEnd end);
  template <class Thread>
  void connectThread(Thread* thread, void (FileModel::*done)(QVariant, int),
                     void (FileModel::*error)(int, QString));
  // The device-box uuid, "all" for documents and audio of an iOS client.
  QString categoryUuid(FileType fileType) const;

  // Presentation (file_model_data.cpp).
  QVariant iconViewData(const VarnekPC::FileInfo& info, int role) const;
  QVariant detailsData(const VarnekPC::FileInfo& info, int column, int role) const;
  QPixmap iconPixmap(const VarnekPC::FileInfo& info, int width, int height) const;
  bool showsDeregistered(const VarnekPC::FileInfo& info, bool toolTip) const;
  QString toolTip(const VarnekPC::FileInfo& info) const;
  double scale() const;

  BrowserHost* m_host;
  SettingsStore* m_config;
  ErrorHandle* m_errors;
  VarnekPC::FileInfoList m_rows;
  VarnekPC::FileInfoList m_selectedRows;
  int m_page = 0;
  int m_maxpage = 0;
  int m_anchor = 0;
  QString m_listpath;
  int m_generation = 0;       // of the listing or search whose answers are applied
  QString m_search;           // the text of the search the rows answer; empty for a listing
  bool m_safeboxRow = false;  // the last row is the "保险箱" entry of a PC client's root
  QPointer<QItemSelectionModel> m_detailsSelection;
};

// "name_asc" ... "duration_desc" from the sort settings, "none" for an unknown key.
QString listOrder(int sorttypeone, int sorttypetwo);
// The same without the duration key; a time sort of pictures or video (file types 2 and 4)
// orders by shot time.
QString searchOrder(int sorttypeone, int sorttypetwo, int fileType);
// "mm:ss", "hh:mm:ss" or "d:hh:mm:ss" of whole seconds; -1 counts as 0.
QString durationText(int seconds);
// Item text font: "微软雅黑", weight 57, 14 to 24 px by display scale.
QFont itemFont(double scale);
// Text after the last "." of the name, lower case; empty without a ".".
QString fileSuffix(const VarnekPC::FileInfo& info);
// "yyyy-MM-dd HH:mm:ss" of Unix seconds in local time.
QString fileTimeText(double seconds);

#endif  // DESKTOP_BROWSER_FILE_MODEL_H_
