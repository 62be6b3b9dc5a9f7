/*
 * Turns a file model's signals into status line texts and usage events. watch() ties each signal
 * to one private handler; the loading and selection handlers write to the host's status bar, while
 * the two request handlers only record an event. Apart from the host pointer no state is kept, so
 * a loading's begin and end are paired by the model's signals alone.
 */
#include "desktop/browser/listing_status.h"

#include <QCoreApplication>

#include "desktop/browser/browser_host.h"
#include "desktop/foundation/usage_events.h"
#include "desktop/widgets/status_bar.h"

namespace {

// The texts keep the model's translation context.
QString modelText(const char* text) { return QCoreApplication::translate("FileModel", text); }

}  // namespace

ListingStatus::ListingStatus(BrowserHost* host, QObject* parent) : QObject(parent), m_host(host) {}

// Call it once per model: the connections are not unique, so a second call would report and count
// everything twice.
void ListingStatus::watch(FileModel* model) {
  connect(model, &FileModel::loadingBegun, this, &ListingStatus::loadingBegun);
  connect(model, &FileModel::loadingEnded, this, &ListingStatus::loadingEnded);
  connect(model, &FileModel::allSelected, this, &ListingStatus::allSelected);
  connect(model, &FileModel::selectionCleared, this, &ListingStatus::selectionCleared);
  connect(model, &FileModel::listingRequested, this, &ListingStatus::listingRequested);
  connect(model, &FileModel::searchRequested, this, &ListingStatus::searchRequested);
}

void ListingStatus::loadingBegun() {
  if (StatusBar* bar = m_host->statusBar()) {
    bar->loadingBegin();
    bar->showStatus(modelText("获取文件列表..."), 0);
  }
}

void ListingStatus::loadingEnded(FileModel::LoadEnd end) {
  StatusBar* bar = m_host->statusBar();
  if (!bar) return;
  bar->loadingEnd();
  switch (end) {
    case FileModel::LoadEnd::kLoaded:
      bar->showStatus(modelText("获取文件列表完成"), 1000);
      break;
    // A failure stays said until the next listing replaces it.
    case FileModel::LoadEnd::kListFailed:
      bar->showStatus(modelText("获取文件列表失败！"), 0);
      break;
    case FileModel::LoadEnd::kSearchFailed:
      bar->showStatus(modelText("搜索文件失败！"), 0);
      break;
    case FileModel::LoadEnd::kNothing:
      // This end brings no text to replace the loading text, which was shown with timeout 0, so
      // the bar's timeOut() is called instead.
      bar->timeOut();
      break;
  }
}

void ListingStatus::allSelected(int count, bool oneFolder) {
  StatusBar* bar = m_host->statusBar();
  if (!bar) return;
  if (oneFolder)
    bar->showStatus(modelText("选中1个文件夹"), 5000);
  else
    bar->showStatus(modelText("选中%1个文件").arg(count), 5000);
}

void ListingStatus::selectionCleared() {
  if (StatusBar* bar = m_host->statusBar()) bar->showStatus(QString(), 0);
}

void ListingStatus::listingRequested(FileType fileType) {
  if (isCategory(fileType)) {
    static const char* const actions[] = {"doc", "pic", "music", "video"};
    // The array follows the order of the FileType codes from kDocuments on: kDocuments itself
    // gives index 0, "doc", and the next code "pic". A category added or moved there must be
    // matched here, or the index names the wrong action or leaves the array.
    trackUsageEvent("srvview", actions[code(fileType) - code(FileType::kDocuments)], 0, 1,
                    {{"7", "文件类型路径变更"}});
    return;
  }
  // Any type that is neither share, safebox nor a category counts as "backup".
  const char* action = fileType == FileType::kServerShare ? "share"
                       : fileType == FileType::kSafebox   ? "safe"
                                                          : "backup";
  trackUsageEvent("srvview", action, 0, 1, {{"7", "文件路径变更"}});
}

void ListingStatus::searchRequested() {
  trackUsageEvent("srvaction", "search", 0, 1, {{"10", "文件搜索"}});
}
