// Test support for the views' file actions: a pane holding one of the two views, a scripted
// peer behind the HTTP seam, and one recorder that, while it lives, answers the
// message boxes and the file dialogs and records them, the opener, the file-manager reveal, the
// toasts and the USB test, as text lines in the order they happened. Header-only; tests alone.
#ifndef DESKTOP_BROWSER_FILE_ACTIONS_TEST_SUPPORT_H_
#define DESKTOP_BROWSER_FILE_ACTIONS_TEST_SUPPORT_H_

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QStringList>
#include <QUrl>
#include <QtTest>
#include <memory>

#include "desktop/browser/fake_host.h"
#include "desktop/browser/file_model.h"
#include "desktop/browser/file_view.h"
#include "desktop/browser/tree_view.h"
#include "desktop/browser/view_seams.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/records.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/smessage_box.h"

namespace actions_testing {

// Lines in `events`: "box <title>|<text>", "open <local file>", "reveal <path>",
// "toast <text>", "dialog dir" / "dialog files".
struct ActionsRecorder {
  // With a `host`, its file actions use the recorder's toast, file dialog, USB test, opener and
  // file manager until the recorder goes.
  explicit ActionsRecorder(int boxAnswer = 0, FakeHost* host = nullptr)
      : boxAnswer(boxAnswer), host(host) {
    if (host) {
      const ViewSeams mine = viewSeams();
      host->seams.toast = mine.toast;
      host->seams.chooseLocalPaths = mine.chooseLocalPaths;
      host->seams.onUsbDrive = mine.onUsbDrive;
      host->seams.openLocalFile = mine.openLocalFile;
      host->seams.revealPath = mine.revealPath;
    }
  }
  ~ActionsRecorder() {
    if (host) {
      host->seams.toast = {};
      host->seams.chooseLocalPaths = {};
      host->seams.onUsbDrive = {};
      host->seams.openLocalFile = {};
      host->seams.revealPath = {};
    }
  }
  ActionsRecorder(const ActionsRecorder&) = delete;
  ActionsRecorder& operator=(const ActionsRecorder&) = delete;

  // The toast, file dialog, USB test, opener and file manager that record here (no menu
  // runner); for a host that is no FakeHost.
  ViewSeams viewSeams() {
    ViewSeams seams;
    seams.toast = [this](const QString& text, QWidget* window) {
      events << "toast " + text;
      toastWindows << window;
    };
    seams.chooseLocalPaths = [this](QWidget*, bool folders) {
      events << (folders ? QStringLiteral("dialog dir") : QStringLiteral("dialog files"));
      return chosen;
    };
    seams.onUsbDrive = [this](const QString& path) {
      for (const QString& drive : usbDrives)
        if (path == drive || path.startsWith(drive + '/')) return true;
      return false;
    };
    seams.openLocalFile = [this](const QString& path) {
      events << "open " + path;
      return !noOpener;
    };
    seams.revealPath = [this](const QString& path) {
      events << "reveal " + path;
      return !noOpener;
    };
    return seams;
  }

  QStringList events;
  QList<QWidget*> boxParents;
  int boxAnswer;          // what every box returns
  QStringList chosen;     // what the file dialog hands back
  QStringList usbDrives;  // folders that count as USB drives
  QList<QWidget*> toastWindows;
  FakeHost* host;
  // The machine has no launcher or file manager: every opening fails.
  bool noOpener = false;
  // Answers the message boxes while the recorder lives.
  MessageBoxResponder boxes{[this](const MessageCall& call) {
    events << "box " + call.title + "|" + call.text;
    boxParents << call.parent;
    return boxAnswer;
  }};
};

// A listed row.
inline VarnekPC::FileInfo item(const QString& path, const QString& showpath, bool dir = false,
                               int uid = 0) {
  VarnekPC::FileInfo info;
  info.path = path;
  info.showpath = showpath;
  info.name = path.section('/', -1, -1, QString::SectionSkipEmpty);
  info.isdir = dir;
  info.type = dir ? QStringLiteral("dir") : QStringLiteral("doc");
  info.uid = uid;
  return info;
}

inline QByteArray json(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QByteArray refusal(int code, const QString& msg) {
  return json({{"result", false}, {"error", QJsonObject{{"code", code}, {"msg", msg}}}});
}

// The server and the cloud as the seam answers them: share bodies by path, the pin record, and
// listings (a canned page, or by default a refused connection: then only their count matters).
struct Peer {
  Peer()
      : recorder([this](const HttpCall& call, HttpReply* reply) { return answer(call, reply); }) {}

  bool answer(const HttpCall& call, HttpReply* reply) {
    if (call.url.contains("safebox/pin")) {
      if (holdPin) pinGate.acquire();
      reply->body = pinBody;
      return true;
    }
    const QJsonObject body = QJsonDocument::fromJson(call.body).object();
    const QJsonObject params = body.value("params").toObject();
    if (body.value("method").toString() == "share") {
      if (holdShare) shareGate.acquire();
      const QString first = params.value("path").toArray().first().toString();
      reply->body = shareBodies.value(first, json({{"result", true}}));
      return true;
    }
    // A listing: the canned page, else a refused connection.
    if (listBody.isEmpty())
      reply->curlcode = 7;
    else
      reply->body = listBody;
    return true;
  }

  // The params of every request of `method`, in order.
  QList<QJsonObject> sent(const QString& method) const {
    QList<QJsonObject> out;
    for (const HttpCall& call : recorder.calls()) {
      const QJsonObject body = QJsonDocument::fromJson(call.body).object();
      if (body.value("method").toString() == method) out << body.value("params").toObject();
    }
    return out;
  }
  QList<HttpCall> pinCalls() const {
    QList<HttpCall> out;
    for (const HttpCall& call : recorder.calls())
      if (call.url.contains("safebox/pin")) out << call;
    return out;
  }

  QByteArray pinBody = json({{"result", true}, {"data", QJsonObject{{"salt", "k"}}}});
  QHash<QString, QByteArray> shareBodies;
  QByteArray listBody;
  bool holdPin = false;
  QSemaphore pinGate;
  bool holdShare = false;
  QSemaphore shareGate;
  HttpCallRecorder recorder;
};

// The icon view or the details view alone in a 700 x 500 pane, listing given rows.
struct ViewPane {
  void build(bool details, BrowserHost* host, ViewActions* actions, SettingsStore* config,
             ErrorHandle* errors, const VarnekPC::FileInfoList& rows) {
    reset();
    this->details = details;
    config->showmode = details ? 1 : 0;
    pane = std::make_unique<QWidget>();
    pane->resize(700, 500);
    if (details)
      tree = new TreeView(host, actions, config, errors, nullptr, pane.get());
    else
      icons = new FileView(host, actions, config, errors, pane.get());
    view()->setGeometry(0, 0, 700, 500);
    pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
    QMetaObject::invokeMethod(model(), "getfiles", Qt::DirectConnection,
                              Q_ARG(QVariant, QVariant::fromValue(rows)), Q_ARG(int, 1));
  }
  void reset() {
    pane.reset();
    icons = nullptr;
    tree = nullptr;
  }
  QAbstractItemView* view() const {
    return details ? static_cast<QAbstractItemView*>(tree) : icons;
  }
  QWidget* vp() const { return view()->viewport(); }
  FileModel* model() const { return details ? tree->fileModel() : icons->fileModel(); }
  ViewFileActions* fileActions() const {
    return details ? tree->fileActions() : icons->fileActions();
  }
  QPoint rowPoint(int row) const { return view()->visualRect(model()->index(row, 0)).center(); }

  std::unique_ptr<QWidget> pane;
  bool details = false;
  FileView* icons = nullptr;
  TreeView* tree = nullptr;
};

}  // namespace actions_testing

#endif  // DESKTOP_BROWSER_FILE_ACTIONS_TEST_SUPPORT_H_
