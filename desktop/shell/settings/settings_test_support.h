// Shared by the settings Qt Test programs (header only): a fake main window and fake requests
// that record what the panel asks for, and a fixture with a private product folder, a
// configuration and a message-box responder.
#ifndef DESKTOP_SHELL_SETTINGS_SETTINGS_TEST_SUPPORT_H_
#define DESKTOP_SHELL_SETTINGS_SETTINGS_TEST_SUPPORT_H_

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/switch_button.h"
#include "desktop/widgets/widget_kit.h"

// Answers the panel's state queries from public fields, so a test can change the network or
// channel state between two steps. Actions are appended to `calls` as text with their arguments,
// in call order; the state getters leave no entry.
class FakeHost : public SettingsHost {
 public:
  QWidget window;
  bool networkUp = true;
  bool channelUp = true;
  bool socketOpen = true;
  QString folder;  // what the folder dialog returns
  QStringList calls;

  QWidget* mainWindow() override { return &window; }
  bool isNetworkUp() override { return networkUp; }
  bool isEventChannelConnected() override { return channelUp; }
  bool isWebSocketOpen() override { return socketOpen; }
  void reopenWebSocket() override { calls << "reopenWebSocket"; }
  void OnBakPathModifying() override { calls << "OnBakPathModifying"; }
  void showCode2Widget(const QString& url) override { calls << "showCode2Widget " + url; }
  void showCodeWidget() override { calls << "showCodeWidget"; }
  // The bool is formatted as an integer, so the recorded entry ends in 1 for on and 0 for off.
  void UpdateUwpWakeUpState(bool on) override {
    calls << QStringLiteral("UpdateUwpWakeUpState %1").arg(on);
  }
  void loadHostNameOver(const QString& name) override { calls << "loadHostNameOver " + name; }
  void updateHostName(const QString& name) override { calls << "updateHostName " + name; }
  // Opening the wake-up tip overlay records "setResizeBorder 0 0 0 0", and hiding it records the
  // same text with four ones.
  void setResizeBorder(int l, int t, int r, int b) override {
    calls << QStringLiteral("setResizeBorder %1 %2 %3 %4").arg(l).arg(t).arg(r).arg(b);
  }
  QString chooseFolder(QWidget*, const QString&) override {
    calls << "chooseFolder";
    return folder;
  }
};

// Records each request and answers nothing: no worker starts and no slot of the panel is called. A
// test that needs a result calls the panel's result slot itself, with whatever success or error it
// wants to play.
class FakeRequests : public SettingsRequests {
 public:
  QStringList sent;
  void queryHostName(SetWidget*) override { sent << "queryHostName"; }
  void renameHost(SetWidget*, const QString& name) override { sent << "renameHost " + name; }
  void queryPin(SetWidget*) override { sent << "queryPin"; }
  void switchPinOff(SetWidget*) override { sent << "switchPinOff"; }
  void setBackupDir(SetWidget*, const QString& path) override { sent << "setdir " + path; }
  void moveBackupDir(SetWidget*, const QString& path) override { sent << "chdir " + path; }
  void continueBackupMove(SetWidget*) override { sent << "chdir_continue"; }
};

// One panel over a content frame, with its own product folder and configuration.
struct PanelWorld {
  // Members are destroyed in reverse order, so the folder goes last, after the configuration that
  // was set up inside it. `config` must also stay ahead of `kit`, which is given its address.
  QTemporaryDir dir;
  SettingsStore config;
  WidgetKit kit{&config};  // serves every window of the world
  ErrorHandle errors;
  FakeHost host;
  FakeRequests requests;
  QWidget* frame = nullptr;
  SetWidget* panel = nullptr;
  QList<MessageCall> boxes;
  int answer = 0;  // the button every question gets
  // The lambda keeps `this`, so a world must stay at the address where it was built.
  MessageBoxResponder responder{[this](const MessageCall& call) {
    boxes << call;
    // A box with button set 0 gets 0 whatever `answer` holds; with `answer` = 1, a box with
    // another set gets 1.
    return call.buttonSet == 0 ? 0 : answer;
  }};

  // The cache and configuration variables are set before `init`, so paths looked up through them
  // from then on fall inside the temporary folder. They are process-wide and stay set after the
  // world is gone, until the next world replaces them.
  explicit PanelWorld(const SettingsLinks& links = {"web.test", "privacy.test", "p1"}) {
    qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    QDir().mkpath(dir.filePath("product"));
    config.init(dir.filePath("product"));
    initWidgetKit();
    host.window.resize(1200, 800);
    frame = new QWidget(&host.window);
    // Smaller than the 1200 by 800 window: 200 pixels stay free on the right and 800 - 65 - 700 =
    // 35 below.
    frame->setGeometry(0, 65, 1000, 700);
    panel = new SetWidget(frame, &host, &requests, &config, &errors, links);
    host.window.show();
  }
  QStringList texts() const {
    QStringList out;
    for (const MessageCall& call : boxes) out << call.text;
    return out;
  }
  // Reads the file on disk rather than the store in memory, so a test sees only what was really
  // saved. A file that cannot be opened gives the same empty result as an empty one.
  QByteArray configFile() const {
    QFile file(config.configpath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // `index` must be a valid position, 0 to 3 for the four menu entries, because `at` does no
  // recovery for one out of range.
  QPushButton* entry(int index) const { return panel->menuEntries().at(index); }
};

// The attribute has to be set before the QApplication is constructed to count. The test object
// comes after the application, so its members may create widgets, and it is destroyed first.
#define SETTINGS_TEST_MAIN(TestClass)                         \
  int main(int argc, char** argv) {                           \
    QApplication::setAttribute(Qt::AA_DisableHighDpiScaling); \
    QApplication app(argc, argv);                             \
    TestClass test;                                           \
    return QTest::qExec(&test, argc, argv);                   \
  }

#endif  // DESKTOP_SHELL_SETTINGS_SETTINGS_TEST_SUPPORT_H_
