// One running copy per user: the first process holds a lock file in the private product folder
// and listens on a local socket beside it (full path, user access only), so another user can
// neither block nor reach it. A later process sends its message there, waits for the first's
// receipt (retrying until its time limit) and leaves.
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

  // True when another process of this user holds the lock.
  bool isRunning() const { return m_running; }
  // Sends `message` to the running copy and waits for its receipt, trying again while time is
  // left; false, with a warning logged, when it did not take the message within `timeoutMs`.
  bool sendMessage(const QString& message, int timeoutMs);
  QString id() const { return m_id; }
  QString socketPath() const { return m_socketPath; }

 signals:
  void messageReceived(const QString& message);

 private:
  void listen();
  void readConnection();
  bool deliverOnce(const QByteArray& frame, const QDeadlineTimer& deadline, QString* error) const;

  QString m_id;
  QString m_socketPath;
  bool m_running = false;
  std::unique_ptr<QLockFile> m_lock;
  QLocalServer* m_server = nullptr;
};

#endif  // DESKTOP_FOUNDATION_SINGLE_APPLICATION_H_
