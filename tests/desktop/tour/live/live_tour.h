// The live tour's states over the real main window (main_window_live_tour.cpp), and those that
// meet the modal windows a person meets: questions, dialogs and message boxes run by exec()
// (modal_states.cpp).
#ifndef TESTS_DESKTOP_TOUR_LIVE_LIVE_TOUR_H_
#define TESTS_DESKTOP_TOUR_LIVE_LIVE_TOUR_H_

#include <QDir>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "desktop/browser/file_actions_test_support.h"
#include "desktop/foundation/network_monitor.h"
#include "desktop/shell/shell_test_support.h"
#include "tests/desktop/tour/tour_check.h"

class QAbstractButton;
class QAbstractItemView;
class FileModel;

inline constexpr int kWait = 30000;  // ms; a sanitizer build against a busy server
// A photo the phone backed up with its own thumbnail (test_desktop_live_tour.py): a red circle.
inline constexpr char kRoundPhoto[] = "circle.jpg";

// The left column's entries, in order.
enum Entry { kPc, kMobile, kPictures, kVideos, kAudio, kDocuments, kSafebox, kShare };

// The machine's routing as the window's network monitor reads it: up until the tour pulls the
// cable, and a change report each time, as the kernel's routing socket sends one.
class TourRouting : public platform::netlist::ChangeSource {
 public:
  bool Start(Report report) override {
    m_report = std::move(report);
    return true;
  }
  void Stop() override { m_report = nullptr; }
  bool up() const { return m_up; }
  void setUp(bool up) {
    m_up = up;
    if (m_report) m_report(platform::netlist::Change::kConnectivity);
  }

 private:
  std::atomic<bool> m_up{true};
  Report m_report;
};

class LiveTour {
 public:
  LiveTour(const QDir& out, bool check, bool empty);
  int run();

 private:
  using Run = std::function<bool()>;
  // Meets one modal window while it is open: asserts what it shows, may photograph it, and
  // answers it (with `answer`, so that a window the answer opens is met in turn).
  using ModalStep = std::function<bool(QWidget* modal)>;
  void state(const QString& name, Run run) { m_states.append({name, run}); }
  void buildStates();
  void buildEmptyStates();
  void buildModalStates();
  void buildSettingsModalStates();
  bool signIn();
  void fitWindow();

  // The window and what it shows.
  MainWidget* w() const { return m_world.window.get(); }
  FileModel* model() const;
  QAbstractItemView* view() const;
  bool idle() const;
  QStringList names() const;
  int rowOf(const QString& name) const;
  // Runs `act`, then waits for the first page of the list it starts and for the views to settle.
  bool listed(const std::function<void()>& act);
  // Goes to a left column entry; an entry already chosen is listed again.
  bool go(Entry entry);
  bool goToClient();
  bool deregisteredShown() const;
  // The empty page is up and its first line reads `text`.
  bool emptyPage(const QString& text);
  bool openFolder(const QString& name);
  bool timelineShown();
  // The phone's round photo (kRoundPhoto, a red circle on white) is drawn round in 图片's icon
  // view and in the timeline once its thumbnail shows: the red's box as wide as high within 2 px.
  bool roundPhotoRoundInView();
  bool roundPhotoRoundInTimeline();
  bool redIsRound(QWidget* surface, const QRect& cell, const QString& where);
  bool selectOnly(const QStringList& rows);
  void rightClick(QPoint at);
  QPoint centreOf(const QString& name) const;
  QPoint blankPoint() const;
  bool search(const QString& pattern);
  bool attributes(const QString& name, bool folder);
  bool settled(QWidget* widget);
  // The phone's safebox (TESSALY_BROWSER_SAFEBOX) at the safebox root, opened by its menu's 打开.
  void openSafebox();
  // Opens the settings panel (unless a state before left it open) on its menu entry `entry`,
  // runs `act`, and closes the panel unless `keepOpen` and `act` succeeded.
  bool inSettings(int entry, const std::function<bool()>& act, bool keepOpen = false);

  // Writes the picture of `widget` as the current state at the current scale and checks it.
  bool shoot(QWidget* widget);
  // The next menu the views run is photographed (and closed) instead of run.
  bool shootMenu(const std::function<void()>& open);
  // Runs `open`; each modal window it opens in turn goes, while open, to the next of `steps`.
  // The kit's message boxes show for real meanwhile. False when a step failed, a window came
  // that no step was left for (it is closed), or a step's window never came.
  bool throughModals(const std::function<void()>& open, QList<ModalStep> steps);
  // A kit message box whose text is `text`, photographed when `photo`, answered by its button
  // `press` (-1: its close button).
  ModalStep box(const QString& text, int press, bool photo = true);
  // The local chooser: photographed once its folder `start` (empty: any) is listed, cancelled.
  ModalStep chooser(const QString& start);
  // `step` with its picture named as the state `name`'s: a second window one state meets.
  ModalStep shotAs(const QString& name, ModalStep step);
  QString shotName(const QString& state) const;
  // A click on `button` once the step is over.
  static void answer(QAbstractButton* button);
  bool expect(bool condition, const QString& what);

  void report(const QList<tour_check::Fault>& found);

  QDir m_out;
  bool m_check;
  bool m_empty;
  std::shared_ptr<TourRouting> m_routing = std::make_shared<TourRouting>();
  std::unique_ptr<NetworkMonitor> m_network;
  ShellWorld m_world;
  std::unique_ptr<actions_testing::ActionsRecorder> m_actions;
  QList<QPair<QString, Run>> m_states;
  double m_scale = 1.0;
  QString m_shot;  // the picture's name: live_STATE_SCALE
  bool m_menuWanted = false;
  bool m_menuShot = false;
  QString m_trigger;             // the menu entry to trigger instead
  QString m_folderChoice;        // what the settings panel's folder dialog hands back
  bool m_realChooser = false;    // the folder and file choices open the real chooser
  int m_settingsPage = -1;       // the settings panel's page while a state leaves it open
  bool m_meetingModals = false;  // within throughModals
  int m_faults = 0, m_failed = 0, m_written = 0;
};

#endif  // TESTS_DESKTOP_TOUR_LIVE_LIVE_TOUR_H_
