// One running copy per user: the first process holds a lock file in the private product folder
// and listens on a local socket beside it (full path, user access only), so another user can
// neither block nor reach it. A later process sends its message there and waits for the first's
// receipt, which carries the first's answer (what it serves); a first copy that is closing takes
// no message, and the later one takes the lock once it is free.
#ifndef DESKTOP_FOUNDATION_SINGLE_APPLICATION_H_
#define DESKTOP_FOUNDATION_SINGLE_APPLICATION_H_

#include <QObject>
#include <QString>
#include <memory>

class QDeadlineTimer;
class QLocalServer;
class QLockFile;

class SingleApplication : public QObject {
  Q_OBJECT
 public:
  // Made after the application object, on the window thread. `folder` holds "<id>.lock" and
  // "<id>.sock"; empty means the product folder. When the folder is refused, every process
  // counts as the first (no lock can be trusted there).
  explicit SingleApplication(const QString& id, const QString& folder = QString(),
                             QObject* parent = nullptr);
  ~SingleApplication() override;

  enum class Handoff {
    kTaken,     // the running copy took the message and answered
    kNotTaken,  // another process holds the lock but took no message within the time limit
    kFirst,     // the lock came free (the running copy ended): this process is the first now
  };

  // True when another process of this user holds the lock.
  bool isRunning() const { return m_running; }
  // Sends `message` to the running copy and waits for its receipt, trying again while time is
  // left; false, with a warning logged, when it did not take the message within `timeoutMs`.
  bool sendMessage(const QString& message, int timeoutMs);
  // As `sendMessage`, and between tries takes the lock once its holder has gone: then this
  // object listens (from its own thread's loop when called on another) and isRunning() is
  // false. With kTaken, `*answer` holds the running copy's answer.
  Handoff handOff(const QString& message, int timeoutMs, QString* answer);
  // The pid written in the lock by its holder; 0 when it cannot be read.
  qint64 holderPid() const;

  // What the receipt carries to a later process (at most 4096 bytes of UTF-8).
  void setAnswer(const QString& answer) { m_answer = answer; }
  // From now on no message is taken: the socket closes and connections in flight are dropped,
  // so a later process waits for the lock instead of counting on a copy that is going.
  void stopAnswering();
  QString id() const { return m_id; }
  QString socketPath() const { return m_socketPath; }

 signals:
  void messageReceived(const QString& message);

 private:
  void listen();
  void readConnection();
  bool deliverOnce(const QByteArray& frame, const QDeadlineTimer& deadline, QString* answer,
                   QString* error) const;
  bool takeFreedLock();
  Handoff send(const QString& message, int timeoutMs, bool takeLock, QString* answer);

  QString m_id;
  QString m_socketPath;
  QString m_lockPath;
  // The folder, for a socket path that fits an address where its own name is too long.
  int m_folderFd = -1;
  bool m_running = false;
  bool m_refusing = false;
  QString m_answer;
  std::unique_ptr<QLockFile> m_lock;
  QLocalServer* m_server = nullptr;
};

#endif  // DESKTOP_FOUNDATION_SINGLE_APPLICATION_H_
