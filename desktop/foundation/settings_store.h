// The desktop program's settings and shared run-time state: one object, made by the program's
// entry and passed down as `m_config`. The persisted members live in "configure.ini" (a compact
// UTF-8 JSON object) in the product folder; each account's two tokens are stored enciphered
// under the folder's own random "tokenkey".
//
// Threads: the window thread owns the object; it alone calls init, save and clearLogin and
// writes members. Worker threads never touch it: they copy what they need in their
// constructors, on the window thread.
#ifndef DESKTOP_FOUNDATION_SETTINGS_STORE_H_
#define DESKTOP_FOUNDATION_SETTINGS_STORE_H_

#include <QList>
#include <QMutex>
#include <QString>

#include "desktop/foundation/records.h"
#include "desktop/foundation/tea_cipher.h"

class SettingsStore {
 public:
  SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // init(productFolder()).
  void init();
  // Sets `configpath` to `folder` + "/configure.ini" and loads. An empty `folder` (the product
  // folder was refused) leaves the construction defaults and does no file work.
  void init(const QString& folder);
  // Fills the persisted members from the file, once. A missing file is written at once from the
  // defaults and sets `isfirstrun`; a file that is not JSON reads as an empty object. When the
  // token key is missing or unreadable, a new one is made and every stored token is dropped.
  void load();
  // Writes every persisted member: a temporary file (0600) renamed over "configure.ini", so a
  // failed write leaves the old file whole. Silent on failure. Holds `mutex` throughout.
  void save();
  // Forgets the sign-in (tokens, backup paths, client list) and saves.
  void clearLogin();

  // The key the tokens are stored under (for tests and tools of this program).

  QString configpath;
  QMutex mutex;  // held by save
  VarnekPC::HttpConf m_httpConf;
  bool islogin = false;
  VarnekPC::UserInfo user;
  QList<VarnekPC::UserInfo> userlist;
  QString lastUser;
  QString lastSN;
  qint32 sorttypeone = 0;  // a SortKey
  qint32 sorttypetwo = 0;  // a SortOrder
  qint32 showmode = 0;     // 0 icon view, 1 details list
  bool isshowtray = true;
  bool isprintdebug = false;
  bool isautorun = true;
  QString docfilter = QStringLiteral("docall");
  bool istimeaxis = false;
  qint8 audiogroup = 0;  // an AudioGroup
  QString backuppath;
  QString movepath;
  qint32 bakpathstatus = 0;               // a SystemTaskStatus, written by BackupMoveState
  VarnekPC::UuidnameInfoList clientlist;  // starts with the "所有设备" entry
  bool haspin = false;
  bool starthidden = false;
  bool isfirstuse = true;
  bool isfirstusemini = true;
  QString appupdateversion;
  QString showRedDotVersion;
  qint32 appupdatehour = 24;  // 1 to 24
  bool ismainshown = false;
  bool isfirstrun = false;
  bool hasUwpWakeUp = true;
  double dpiscale = 1.0;
  bool relogin = false;

 private:
  void loadTokenKey();
  bool storeTokenKey();
  void readUserList(const QJsonValue& value, bool dropTokens);

  QString m_folder;
  TeaKey m_tokenKey{};
  bool m_tokenKeyStored = false;  // the key is in "tokenkey" on disk
};

#endif  // DESKTOP_FOUNDATION_SETTINGS_STORE_H_
