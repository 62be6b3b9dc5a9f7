// The uninstaller's one window: its progress view and, 200 ms after it is built, the removal
// sequence (`onToDo`), which runs once on the window thread and reports only through its debug
// lines and the window's texts. Every outside action goes through the `UninstallPlatform`.
#ifndef UNINSTALLER_MAIN_WIDGET_H_
#define UNINSTALLER_MAIN_WIDGET_H_

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <QTimer>
#include <vector>

#include "desktop/widgets/sdragable_shadow_widget.h"
#include "uninstaller/uninstall_platform.h"

class QLabel;
class QProgressBar;
class QPushButton;
class SPushButton;

// The progress state: which group of removal steps runs, in the order `onToDo` runs them; the
// bar's target follows it.
enum class UninstallProgress : int {
  kNotStarted = 0,
  kRegistryKeys = 1,
  kFirewallRules = 2,
  kDataAndService = 3,  // data folders, the server's service, the root certificate
  kShortcuts = 4,
  kSelfDelete = 5,
  kFinished = 6
};

constexpr int progressCode(UninstallProgress state) { return static_cast<int>(state); }

class MainWidget : public SDragableShadowWidget {
  Q_OBJECT

 public:
  explicit MainWidget(UninstallPlatform platform, QWidget* parent = nullptr);
  ~MainWidget() override;

  // An UninstallProgress.
  int progressState() const { return m_progressState; }
  int progressValue() const { return m_progressValue; }
  // For tests and the tour: the state and value the animation starts from.
  void setProgress(int state, int value);
  // The finished look: "完成", the end text by `complete`, the close button back.
  void showEnd(bool complete);
  // False when the end reads "未能…完全卸载": something of the product stayed.
  bool removalComplete() const { return m_complete; }
  bool fullRemoval() const { return m_fullRemoval; }
  const QString& installFolder() const { return m_installFolder; }

  SPushButton* closeButton() const { return m_closeButton; }
  QPushButton* bottomButton() const { return m_bottomButton; }
  QLabel* statusLabel() const { return m_statusLabel; }
  QLabel* stepLabel() const { return m_stepLabel; }
  QProgressBar* progressBar() const { return m_progressBar; }
  QTimer* progressTimer() { return &m_progressTimer; }

 public slots:
  void myClose();
  void onNoClicked();
  void onToDo();
  void onTimer();
  void messageReceived(const QString& msg);

  // While the steps run (states 1 to 5) neither Escape nor a close request ends the window:
  // the owner cannot stop the removal halfway.
  void reject() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildWidgets();
  QWidget* buildTitleRow();
  QWidget* buildStatusRow();
  void debug(const QString& line) const;
  void setProgressState(UninstallProgress state);
  // While the steps run neither Escape nor a close request ends the window.
  bool stepsRunning() const;
  void pause(int ms);
  // Marks the removal incomplete: `why` goes to the log, `left` (what stays on the disk, or the
  // service) to the end page.
  void endIncomplete(const QString& why, const QString& left);

  // The removal steps, in the order `onToDo` calls them.
  bool isDesktopRunning(const QString& imageName);
  bool confirmRemoval();
  // True (and the removal incomplete) when the registered work folder lies inside `folder`.
  bool holdsWorkFolder(const QString& folder);
  void removeDesktopData();
  void readWorkFolder();
  void removeRegistryKeys();
  void removeFirewallRules();
  void removeDataFolders();
  void uninstallServer();
  void removeRootCertificate();
  bool removeShortcuts();
  void startSelfDelete();
  void finish();
  void killEndingDesktop();
  bool startFolderRemoval(int delaySeconds);

  UninstallPlatform m_platform;
  QString m_installFolder;
  int m_progressState = 0;
  int m_progressValue = 0;
  bool m_fullRemoval = false;
  bool m_complete = true;
  QStringList m_left;  // what an incomplete removal leaves behind, in order
  bool m_started = false;
  // Set once the install folder passed every check and the service is gone: only then may the
  // folder be removed, by the last step or by "完成".
  bool m_removalAllowed = false;
  QString m_workFolder;
  QString m_removalFolder;  // the install folder as verified: resolved
  // The desktop program's processes asked to end; killed after the grace time, or when the
  // window goes before that.
  std::vector<pid_t> m_endingPids;
  QTimer m_progressTimer;

  QLabel* m_titleLabel = nullptr;
  SPushButton* m_closeButton = nullptr;
  QLabel* m_statusLabel = nullptr;
  QLabel* m_stepLabel = nullptr;
  QProgressBar* m_progressBar = nullptr;
  QPushButton* m_bottomButton = nullptr;
};

// The texts the window ends with.
QString completeStatusText();
QString incompleteStatusText();
// The progress bar's style sheet with its chunk in `chunk`: the accent blue while the removal
// runs and after a complete one, kIncompleteBarColour after an incomplete one.
QString progressBarStyle(const QString& chunk);
inline constexpr char kIncompleteBarColour[] = "#CF392C";

#endif  // UNINSTALLER_MAIN_WIDGET_H_
