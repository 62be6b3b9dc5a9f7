// What the tour's areas share: a state photographed at scale 1.0 and 2.0, a message box with the
// tip icon, and the main window as the settings panel sees it.
#ifndef TESTS_DESKTOP_TOUR_TOUR_SUPPORT_H_
#define TESTS_DESKTOP_TOUR_TOUR_SUPPORT_H_

#include <QWidget>
#include <functional>

#include "desktop/shell/settings/set_widget.h"
#include "desktop/widgets/smessage_box.h"
#include "tests/desktop/tour/tour.h"

class ErrorHandle;
class SettingsStore;

// Adds NAME_1.0 and NAME_2.0, each built by `build` at its scale.
void addScaled(QList<TourState>& states, const QString& name,
               std::function<QWidget*(TourContext&, double)> build,
               std::function<void(QWidget*)> afterShow = {});

// A box at `scale` with the tip icon, laid out as SMessageBox::showMessage builds it.
SMessageBox* tipBox(TourContext& context, const QString& title, const QString& text, int buttonSet,
                    double scale = 1.0);

// An unseen widget with the main window's style sheet: the parent of a state's dialog that is a
// child window of the main window in the program, so that it looks as it does there.
QWidget* mainSheetHolder(TourContext& context);

// Requests of the settings panel that go nowhere.
class QuietRequests : public SettingsRequests {
 public:
  void queryHostName(SetWidget*) override {}
  void renameHost(SetWidget*, const QString&) override {}
  void queryPin(SetWidget*) override {}
  void switchPinOff(SetWidget*) override {}
  void setBackupDir(SetWidget*, const QString&) override {}
  void moveBackupDir(SetWidget*, const QString&) override {}
  void continueBackupMove(SetWidget*) override {}
};

// A main window of 900 x 640 (times the scale) holding the settings panel, closed: online,
// connected, opening nothing.
class PanelWindow : public QWidget, public SettingsHost {
 public:
  PanelWindow(SettingsStore* config, double scale);

  QWidget* mainWindow() override { return this; }
  bool isNetworkUp() override { return true; }
  bool isEventChannelConnected() override { return true; }
  bool isWebSocketOpen() override { return true; }
  void reopenWebSocket() override {}
  void OnBakPathModifying() override {}
  void showCode2Widget(const QString&) override {}
  void showCodeWidget() override {}
  void UpdateUwpWakeUpState(bool) override {}
  void loadHostNameOver(const QString&) override {}
  void updateHostName(const QString&) override {}
  void setResizeBorder(int, int, int, int) override {}
  QString chooseFolder(QWidget*, const QString&) override { return QString(); }

  QuietRequests requests;
  ErrorHandle* errors;
  QWidget* frame;
  SetWidget* panel;
};

#endif  // TESTS_DESKTOP_TOUR_TOUR_SUPPORT_H_
