// Opening a safebox file from the browser: the server decrypts a copy into the private "safebox"
// folder while a progress tip follows the window's decryption events (safeboxvaluechange,
// safeboxfinished), then the copy opens in the program for its type. It owns the wait for the
// decryption (`decryptWait`), which the event channel is given to match the server's events
// against; the window's `decryptPid` reads it. Owned by the main window, which outlives it.
// Window thread only; open() runs nested event loops.
#ifndef DESKTOP_SHELL_SAFEBOX_OPENING_H_
#define DESKTOP_SHELL_SAFEBOX_OPENING_H_

#include <QPointer>
#include <QString>

#include "desktop/foundation/decrypt_wait.h"

class DownloadTempTip;
class ErrorHandle;
class MainWidget;
class SettingsStore;

class SafeboxOpening {
 public:
  SafeboxOpening(MainWidget& window, SettingsStore* config, ErrorHandle* errors);

  // `path` is the file's server path, `filename` the name the copy gets. One at a time: an open
  // while another runs is ignored.
  void open(const QString& path, const QString& filename);
  // The account went while an open ran: its events stop, so nothing more of it is shown.
  void abandon();

  // The id of the decryption waited for; empty while none is.
  QString decryptPid() const { return m_wait.pid(); }
  // For the event channel, which passes each decrypt event through it.
  DecryptWait* decryptWait() { return &m_wait; }

 private:
  // Starts the decryption and waits for the job's id (left empty when it could not start).
  void startDecrypt(const QString& path, const QString& folder);

  MainWidget& m_window;
  SettingsStore* m_config;
  ErrorHandle* m_errors;
  bool m_busy = false;
  bool m_abandoned = false;
  QPointer<DownloadTempTip> m_tip;
  DecryptWait m_wait;
};

#endif  // DESKTOP_SHELL_SAFEBOX_OPENING_H_
