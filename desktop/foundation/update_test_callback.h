// The shell's update-callback rule, for the update-thread tests: a download event with status 1
// and a positive total becomes reportProgress(complete * 100 / total, truncated) of the current
// download thread; anything else is dropped. Returns 1 like the shell's.
#ifndef DESKTOP_FOUNDATION_UPDATE_TEST_CALLBACK_H_
#define DESKTOP_FOUNDATION_UPDATE_TEST_CALLBACK_H_

#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>

#include "desktop/foundation/update_threads.h"

inline int testUpdateCallback(const char* event, const char* json) {
  if (std::strcmp(event, "UPDATE_CALLBACK_DOWNLOAD_STATUS") != 0) return 1;
  const QJsonObject status = QJsonDocument::fromJson(json).object();
  if (status.value(updatekeys::kStatus).toInt() != 1) return 1;
  const double complete = status.value(updatekeys::kComplete).toDouble();
  const double total = status.value(updatekeys::kTotal).toDouble();
  AppDownloadThread* thread = currentDownloadThread();
  if (total > 0 && thread != nullptr) thread->reportProgress(int(complete * 100 / total));
  return 1;
}

#endif  // DESKTOP_FOUNDATION_UPDATE_TEST_CALLBACK_H_
