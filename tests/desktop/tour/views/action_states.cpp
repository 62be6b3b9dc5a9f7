// The views' file actions in their named states: each notice is asked for by the real action
// (its title, text, buttons and icon recorded on the way), then shown as that box over the
// window it belongs to; the unshare toast is shown over the browser area.
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QTest>

#include "desktop/browser/fake_host.h"
#include "desktop/browser/file_actions_test_support.h"
#include "desktop/browser/file_model.h"
#include "desktop/browser/file_view.h"
#include "desktop/browser/view_test_support.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/my_toast_widget.h"
#include "desktop/widgets/smessage_box.h"
#include "tests/desktop/tour/views/views_tour.h"

namespace {

// The main window's browser area at the share root, two shares listed and selected.
struct ShareStage : QWidget {
  explicit ShareStage(SettingsStore* config) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor("#1F1E21"));
    palette.setColor(QPalette::Base, QColor("#1F1E21"));
    setPalette(palette);
    setAutoFillBackground(true);
    resize(800, 520);
    config->showmode = 0;
    config->backuppath = QStringLiteral("/home/owner/备份/");
    config->m_httpConf.host = QStringLiteral("127.0.0.1");
    config->m_httpConf.port = QStringLiteral("9");
    host.setLocation("share/", "share/", 1, 5);
    view = new FileView(&host, &actions, config, &errors, this);
    view->setGeometry(rect());
    const VarnekPC::FileInfoList rows = {
        actions_testing::item("/home/owner/照片", "share/照片/", true),
        actions_testing::item("/home/owner/文档", "share/文档/", true)};
    QMetaObject::invokeMethod(view->fileModel(), "getfiles", Qt::DirectConnection,
                              Q_ARG(QVariant, QVariant::fromValue(rows)), Q_ARG(int, 1));
    view->fileModel()->selectAll();
  }
  // The listing the reload after an answer gets: the same two folders.
  static QByteArray listing() {
    QJsonArray files;
    for (const char* name : {"照片", "文档"})
      files << QJsonObject{{"name", QString::fromUtf8(name)},
                           {"path", "\\home\\owner\\" + QString::fromUtf8(name)},
                           {"type", "dir"}};
    return actions_testing::json(
        {{"result", true}, {"data", QJsonObject{{"files", files}, {"pages", 1}}}});
  }
  FakeHost host;
  ErrorHandle errors;
  view_testing::RecordingActions actions;
  FileView* view;
};

// What `act` asked of the message box, answered with `answer` (-1: closed).
MessageCall askedBox(const std::function<void()>& act, int answer = 0) {
  MessageCall asked;
  MessageBoxResponder responder([&asked, answer](const MessageCall& call) {
    asked = call;
    return answer;
  });
  act();
  QTest::qWaitFor([&asked] { return !asked.text.isEmpty(); }, 10000);
  return asked;
}

// The stage with `overlay` (a window of its own) centred over it, as the screen shows it.
QWidget* centredOver(TourContext& context, ShareStage* stage, QWidget* overlay) {
  overlay->show();
  QTest::qWaitForWindowExposed(overlay);
  stage->show();
  QTest::qWaitForWindowExposed(stage);
  QImage picture = stage->grab().toImage();
  const QImage top = overlay->grab().toImage();
  overlay->hide();
  stage->hide();
  QPainter painter(&picture);
  painter.drawImage((picture.width() - top.width()) / 2, (picture.height() - top.height()) / 2,
                    top);
  painter.end();
  auto* label = context.own(new QLabel);
  label->setPixmap(QPixmap::fromImage(picture));
  label->resize(picture.size());
  return label;
}

// The box the action asked for, over its window.
QWidget* boxOver(TourContext& context, ShareStage* stage, const MessageCall& call) {
  auto* box = context.own(new SMessageBox(nullptr, context.config));
  box->setTitle(call.title);
  box->setIcon(call.iconPath);
  box->setText(call.text);
  box->layoutText();
  box->setButtons(SMessageBox::buttonTexts(call.buttonSet));
  return centredOver(context, stage, box);
}

QWidget* unshareConfirmation(TourContext& context) {
  auto* stage = context.own(new ShareStage(context.config));
  actions_testing::ActionsRecorder recorder(0, &stage->host);
  const MessageCall call = askedBox([stage] { stage->view->delfile(); }, -1);
  return boxOver(context, stage, call);
}

QWidget* usbRefusal(TourContext& context) {
  auto* stage = context.own(new ShareStage(context.config));
  actions_testing::ActionsRecorder recorder(0, &stage->host);
  recorder.usbDrives << "/media/owner/U盘";
  recorder.chosen = QStringList{"/media/owner/U盘/照片"};
  const MessageCall call = askedBox([stage] { stage->view->onAddShareDir(); });
  return boxOver(context, stage, call);
}

QWidget* addSuccess(TourContext& context) {
  auto* stage = context.own(new ShareStage(context.config));
  actions_testing::ActionsRecorder recorder(0, &stage->host);
  actions_testing::Peer peer;
  peer.listBody = stage->listing();
  recorder.chosen = QStringList{"/home/owner/音乐"};
  const MessageCall call = askedBox([stage] { stage->view->onAddShareDir(); });
  return boxOver(context, stage, call);
}

// The toast the unshare's answer shows, over the browser area it names.
QWidget* unshareToast(TourContext& context) {
  auto* stage = context.own(new ShareStage(context.config));
  actions_testing::ActionsRecorder recorder(0, &stage->host);
  actions_testing::Peer peer;
  peer.listBody = stage->listing();
  stage->view->delfile();
  QTest::qWaitFor([&recorder] { return recorder.events.size() == 2; }, 10000);
  const QString text = recorder.events.value(1).section(' ', 1);
  return centredOver(context, stage, MyToastWidget::showToast(text, stage));
}

}  // namespace

QList<TourState> actionTourStates() {
  return {
      {"views-unshare-confirmation", unshareConfirmation, {}},
      {"views-share-usb-refusal", usbRefusal, {}},
      {"views-share-add-success", addSuccess, {}},
      {"views-unshare-toast", unshareToast, {}},
  };
}
