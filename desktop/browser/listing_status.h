// The file model's feedback at work: the status line's loading spinner and texts, the selection
// texts of "select all" and "clear", and the usage events of the listing and search requests.
// The main window owns one and points it at the views' model; the model itself only signals.
// Window thread only.
#ifndef DESKTOP_BROWSER_LISTING_STATUS_H_
#define DESKTOP_BROWSER_LISTING_STATUS_H_

#include <QObject>

#include "desktop/browser/file_model.h"

class BrowserHost;

class ListingStatus : public QObject {
  Q_OBJECT

 public:
  // `host` outlives this; its status line is looked up at each report and may be null, which
  // skips the texts but not the usage events.
  explicit ListingStatus(BrowserHost* host, QObject* parent = nullptr);

  // Reports for `model` from now on, until either of the two goes.
  void watch(FileModel* model);

 private:
  void loadingBegun();
  void loadingEnded(FileModel::LoadEnd end);
  void allSelected(int count, bool oneFolder);
  void selectionCleared();
  void listingRequested(FileType fileType);
  void searchRequested();

  BrowserHost* m_host;
};

#endif  // DESKTOP_BROWSER_LISTING_STATUS_H_
