// A BrowserHost for tests: settable location, device box and link states, a real status line,
// and a record of what the browser asked of the window (the password dialogs included). Its
// browser stack stands for the main window. Header-only; used by the browser's tests.
#ifndef DESKTOP_BROWSER_FAKE_HOST_H_
#define DESKTOP_BROWSER_FAKE_HOST_H_

#include <QHash>
#include <QList>
#include <QStackedWidget>

#include "desktop/browser/browser_host.h"
#include "desktop/widgets/status_bar.h"

class FakeHost : public BrowserHost {
 public:
  FakeHost() {
    m_status.resize(800, 30);  // wide enough that no status text is cut
  }

  // Sets the location as a path change would.
  void setLocation(const QString& area, const QString& path, int workStation, int fileType) {
    this->area = area;
    this->path = path;
    this->workStation = workStation;
    this->fileType = fileType;
  }

  QString currentArea() const override { return area; }
  QString currentPath() const override { return path; }
  WorkStation currentWorkStation() const override { return workStationOf(workStation); }
  int currentFileType() const override { return fileType; }
  StatusBar* statusBar() const override { return hasStatus ? &m_status : nullptr; }
  QString currentDeviceUuid() const override { return deviceUuid; }
  QString selectedClientKind() const override { return deviceKind; }
  QString iconForIconView(const QString& suffix) const override {
    return iconTable(suffix, iconFolder.isEmpty() ? QStringLiteral(":/iconview/IconView/")
                                                  : iconFolder + "/icon-");
  }
  QString iconForListView(const QString& suffix) const override {
    return iconTable(suffix, iconFolder.isEmpty() ? QStringLiteral(":/listview/ListView/")
                                                  : iconFolder + "/list-");
  }
  void OnTokenTimeOut() override { ++tokenTimeOuts; }
  void onGetFileNull(int type) override { nullTypes << type; }
  QWidget* fileBrowserStack() const override { return &m_stack; }
  QWidget* mainWindow() const override { return &m_stack; }
  bool serverConnected() const override { return server; }
  bool networkOnline() const override { return network; }
  int execSafeBoxPasswordVerify(QWidget* parent, const QString& uid, const QString& salt,
                                const QString& uuid) override {
    passwordDialogs << QStringList{uid, salt, uuid};
    passwordDialogParents << parent;
    return passwordAnswer;
  }
  ViewSeams viewSeams() const override { return seams; }

  QString area = QStringLiteral("backup/");
  QString path = QStringLiteral("backup/");
  int workStation = 3;
  int fileType = 7;
  QString deviceUuid = QStringLiteral("all");
  QString deviceKind;
  bool hasStatus = true;
  int tokenTimeOuts = 0;
  QList<int> nullTypes;
  bool server = true;
  bool network = true;
  // The password dialogs run, as (uid, salt, uuid), their parents, and what each returns.
  QList<QStringList> passwordDialogs;
  QList<QWidget*> passwordDialogParents;
  int passwordAnswer = 1;
  // What the file actions use for the toast, the file dialog and the USB test.
  ViewSeams seams;
  // When set, the icon tables name files "icon-<suffix>.png" and "list-<suffix>.png" here.
  QString iconFolder;

 private:
  // A small table under the main window's picture names: a few suffixes have a kind picture of
  // their own, the rest the file picture.
  static QString iconTable(const QString& suffix, const QString& folder) {
    static const QHash<QString, QString> known = {
        {"jpg", "pic"}, {"png", "pic"}, {"mp4", "video"}, {"mp3", "audio"}, {"pdf", "pdf"}};
    return folder + known.value(suffix, QStringLiteral("file")) + ".png";
  }

  mutable StatusBar m_status;
  mutable QStackedWidget m_stack;
};

#endif  // DESKTOP_BROWSER_FAKE_HOST_H_
