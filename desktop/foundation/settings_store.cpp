#include "desktop/foundation/settings_store.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtEndian>
#include <cmath>
#include <limits>

#include "desktop/foundation/product_folder.h"

namespace {

constexpr char kConfigName[] = "/configure.ini";
constexpr char kKeyName[] = "/tokenkey";
// A real configure.ini is a few KiB; anything near this is not ours and reads as empty.
constexpr qint64 kConfigLimit = 16 << 20;

qint32 jsonInt(const QJsonValue& value, qint32 fallback) {
  if (!value.isDouble()) return fallback;
  const double whole = std::trunc(value.toDouble());
  if (!(whole >= std::numeric_limits<qint32>::min() && whole <= std::numeric_limits<qint32>::max()))
    return fallback;
  return static_cast<qint32>(whole);
}

bool jsonBool(const QJsonValue& value, bool fallback) {
  return value.isBool() ? value.toBool() : fallback;
}

// False when the file is missing or not a regular file (a FIFO there would stall the start).
bool readConfig(const QString& path, QJsonObject* config) {
  QFile file;
  if (!openOwnFile(path, &file)) return false;
  // Parse errors are ignored: the file then reads as an empty object.
  if (file.size() <= kConfigLimit)
    *config = QJsonDocument::fromJson(file.read(kConfigLimit)).object();
  return true;
}

// Reads the 16-byte key; only a regular file of ours, closed to others, is trusted.
bool readKeyFile(const QString& path, TeaKey* key) {
  const int fd = openOwnFile(path);
  if (fd < 0) return false;
  struct stat st {};
  char bytes[17];
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0 && st.st_size == 16 && ::read(fd, bytes, 17) == 16;
  ::close(fd);
  return ok && teaKeyFromBytes(QByteArray(bytes, 16), key);
}

bool writeKeyFile(const QString& path, const TeaKey& key) {
  const QByteArray native = QFile::encodeName(path);
  ::unlink(native.constData());  // a key we could not trust at load
  const int fd =
      ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  uchar bytes[16];
  for (int i = 0; i < 4; ++i) qToLittleEndian(key[i], bytes + 4 * i);
  const bool ok = ::write(fd, bytes, 16) == 16 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) ::unlink(native.constData());
  return ok;
}

QJsonObject userObject(const VarnekPC::UserInfo& u, const VarnekPC::UserInfo& current,
                       const TeaKey* key) {
  // The current account's live values stand for its element; `userlist` keeps the old ones.
  const VarnekPC::UserInfo& from =
      (u.username == current.username && u.sn == current.sn) ? current : u;
  // Without a stored key the tokens would be unreadable next time: they are not written.
  const auto token = [key](const QString& t) {
    return key ? encryptStoredToken(t.toUtf8(), *key) : QString();
  };
  return QJsonObject{{"username", u.username},
                     {"sn", u.sn},
                     {"uid", from.uid},
                     {"refreshtoken", token(from.refreshtoken)},
                     {"session", token(from.session)},
                     {"joinplan", from.joinplan}};
}

}  // namespace

SettingsStore::SettingsStore() {
  VarnekPC::UuidnameInfo all;
  all.uuid = QStringLiteral("all");
  all.display_name = QStringLiteral("所有设备");
  clientlist.append(all);
}

void SettingsStore::init() { init(productFolder()); }

void SettingsStore::init(const QString& folder) {
  m_folder = folder;
  if (folder.isEmpty()) {
    configpath.clear();
    isfirstrun = true;
    return;
  }
  ::mkdir(QFile::encodeName(folder).constData(), 0700);
  configpath = folder + QLatin1String(kConfigName);
  load();
}

void SettingsStore::loadTokenKey() {
  if (!m_folder.isEmpty() && readKeyFile(m_folder + QLatin1String(kKeyName), &m_tokenKey)) {
    m_tokenKeyStored = true;
    return;
  }
  if (RAND_bytes(reinterpret_cast<unsigned char*>(m_tokenKey.data()), sizeof(m_tokenKey)) != 1)
    qFatal("no random bytes for the token key");
  m_tokenKeyStored = false;
}

bool SettingsStore::storeTokenKey() {
  if (!m_tokenKeyStored && !m_folder.isEmpty())
    m_tokenKeyStored = writeKeyFile(m_folder + QLatin1String(kKeyName), m_tokenKey);
  return m_tokenKeyStored;
}

void SettingsStore::readUserList(const QJsonValue& value, bool dropTokens) {
  for (const QJsonValue& element : value.toArray()) {
    const QJsonObject o = element.toObject();
    VarnekPC::UserInfo u;
    u.username = o.value("username").toString();
    u.uid = o.value("uid").toString();
    u.sn = o.value("sn").toString();
    if (!dropTokens) {
      u.refreshtoken = decryptStoredTokenText(o.value("refreshtoken").toString(), m_tokenKey);
      u.session = decryptStoredTokenText(o.value("session").toString(), m_tokenKey);
    }
    const QJsonValue joinplan = o.value("joinplan");
    u.joinplan = joinplan.isNull() || jsonBool(joinplan, false);
    userlist.append(u);
    if (u.username == lastUser && u.sn == lastSN) user = u;
  }
}

void SettingsStore::load() {
  loadTokenKey();
  QJsonObject o;
  if (configpath.isEmpty() || !readConfig(configpath, &o)) {
    save();
    isfirstrun = true;
    return;
  }
  lastUser = o.value("lastUser").toString();
  lastSN = o.value("lastSN").toString();
  relogin = jsonBool(o.value("relogin"), true);
  // Tokens stored under a key that is gone would decrypt to noise: drop them.
  readUserList(o.value("userlist"), relogin || !m_tokenKeyStored);
  showmode = jsonInt(o.value("showmode"), 0);
  isshowtray = jsonBool(o.value("isshowtray"), false);
  isautorun = jsonBool(o.value("isautorun"), false);
  isprintdebug = jsonBool(o.value("isprintdebug"), false);
  sorttypeone = jsonInt(o.value("sorttypeone"), 0);
  sorttypetwo = jsonInt(o.value("sorttypetwo"), 0);
  isfirstuse = jsonBool(o.value("isfirstuse"), true);
  isfirstusemini = jsonBool(o.value("isfirstusemini"), true);
  appupdateversion = o.value("appupdateversion").toString();
  appupdatehour = qBound(1, jsonInt(o.value("appupdatehour"), 0), 24);
  showRedDotVersion = o.value("showRedDotVersion").toString();
  hasUwpWakeUp = jsonBool(o.value("hasUwpWakeUp"), true);
  relogin = false;
}

void SettingsStore::save() {
  QMutexLocker lock(&mutex);
  if (configpath.isEmpty()) return;
  const TeaKey* key = storeTokenKey() ? &m_tokenKey : nullptr;
  QJsonArray users;
  for (const VarnekPC::UserInfo& u : userlist) users.append(userObject(u, user, key));
  const QJsonObject o{{"lastUser", lastUser},
                      {"lastSN", lastSN},
                      {"userlist", users},
                      {"showmode", showmode},
                      {"isshowtray", isshowtray},
                      {"isautorun", isautorun},
                      {"isprintdebug", isprintdebug},
                      {"sorttypeone", sorttypeone},
                      {"sorttypetwo", sorttypetwo},
                      {"isfirstuse", isfirstuse},
                      {"isfirstusemini", isfirstusemini},
                      {"appupdateversion", appupdateversion},
                      {"appupdatehour", appupdatehour},
                      {"showRedDotVersion", showRedDotVersion},
                      {"hasUwpWakeUp", hasUwpWakeUp},
                      {"relogin", relogin}};
  // Written beside and renamed over: a crash or a full disk leaves the old file whole. The
  // writer would write through a link planted as the file: it goes first.
  removeUnlessRegular(configpath);
  QSaveFile file(configpath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  qDebug("save configure.");
  const QByteArray text = QJsonDocument(o).toJson(QJsonDocument::Compact);
  // QSaveFile commits after a short write (file-size limit, full disk); unbuffered, the short
  // count shows here and the temporary file is dropped instead.
  if (file.write(text) != text.size()) {
    file.cancelWriting();
    return;
  }
  file.commit();
}

void SettingsStore::clearLogin() {
  backuppath.clear();
  movepath.clear();
  islogin = false;
  m_httpConf.session.clear();
  m_httpConf.refreshtoken.clear();
  clientlist.clear();
  user.refreshtoken.clear();
  user.session.clear();
  user.joinplan = true;
  save();
}
