// The live tour's modal windows: each is reached as a person reaches it, met while it is open
// (photographed and checked), then answered by a click on its own buttons.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <QWebSocket>
#include <QtTest>

#include "desktop/browser/file_model.h"
#include "desktop/browser/file_view.h"
#include "desktop/browser/time_axis_list_model.h"
#include "desktop/browser/time_axis_list_view.h"
#include "desktop/browser/time_axis_widget.h"
#include "desktop/foundation/worker_registry.h"
#include "desktop/shell/chrome/path_widget.h"
#include "desktop/shell/chrome/title_widget.h"
#include "desktop/shell/overlays/unbind_widget.h"
#include "desktop/shell/overlays/user_msg_popup.h"
#include "desktop/shell/safebox_password_verify.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/shell/settings/uwp_wake_up_tip.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/shell/update/app_update_widget.h"
#include "desktop/widgets/local_chooser.h"
#include "desktop/widgets/my_toast_widget.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/switch_button.h"
#include "tests/desktop/tour/live/live_tour.h"

namespace {

// Windows that come and go on their own inside a step's flow (the decryption's progress tip).
bool letBe(const QWidget* modal) {
  return QLatin1String(modal->metaObject()->className()) == QLatin1String("DownloadTempTip");
}

// A label's text as written, without the breaks its wrapping added.
QString shownText(const QLabel* label) {
  return label->text().remove(QStringLiteral("<br/>")).remove('\n');
}

// A window's class, and a message box's text, for a failure's line.
QString describe(QWidget* modal) {
  QString text = QString::fromLatin1(modal->metaObject()->className());
  if (auto* shown = qobject_cast<SMessageBox*>(modal)) text += ": " + shownText(shown->textLabel());
  return text;
}

}  // namespace

void LiveTour::answer(QAbstractButton* button) {
  QPointer<QAbstractButton> target(button);
  QTimer::singleShot(0, [target] {
    if (target) QTest::mouseClick(target, Qt::LeftButton);
  });
}

bool LiveTour::throughModals(const std::function<void()>& open, QList<ModalStep> steps) {
  WidgetKit* kit = WidgetKit::of(w());
  MessageAsker* recorder = kit ? kit->setAsker(nullptr) : nullptr;
  m_meetingModals = true;
  QList<QPointer<QWidget>> met;
  bool ok = true;
  QElapsedTimer still;  // since the last window came
  still.start();
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || letBe(modal)) return;
    if (met.contains(modal)) {
      // Left open by its step, or waiting for a window that never came: closed, or the tour
      // would wait in its exec() for good.
      if (still.elapsed() < kWait) return;
      ok = expect(false, QStringLiteral("a %1 left open").arg(describe(modal)));
      QTimer::singleShot(0, modal, &QWidget::close);
      still.restart();
      return;
    }
    met << modal;
    still.restart();
    poll.stop();
    if (steps.isEmpty()) {
      ok = expect(false, QStringLiteral("no step for a %1").arg(describe(modal)));
      QTimer::singleShot(0, modal, &QWidget::close);
    } else {
      ok = steps.takeFirst()(modal) && ok;
    }
    poll.start();
  });
  poll.start();
  open();
  const bool over = QTest::qWaitFor(
      [&] { return steps.isEmpty() && QApplication::activeModalWidget() == nullptr; }, kWait);
  poll.stop();
  if (kit) kit->setAsker(recorder);
  m_meetingModals = false;
  return expect(over, QStringLiteral("%1 windows still to meet").arg(steps.size())) && ok;
}

LiveTour::ModalStep LiveTour::shotAs(const QString& name, ModalStep step) {
  return [=, this](QWidget* modal) {
    m_shot = shotName(name);
    return step(modal);
  };
}

LiveTour::ModalStep LiveTour::box(const QString& text, int press, bool photo) {
  return [=, this](QWidget* modal) {
    auto* shown = qobject_cast<SMessageBox*>(modal);
    if (!shown) {
      QTimer::singleShot(0, modal, &QWidget::close);
      return expect(false, "a message box, not a " + describe(modal));
    }
    bool ok = expect(shownText(shown->textLabel()) == text, shownText(shown->textLabel()));
    if (ok && photo) ok = shoot(shown);
    answer(press < 0 ? static_cast<QAbstractButton*>(shown->closeButton())
                     : shown->buttons().value(press));
    return ok;
  };
}

LiveTour::ModalStep LiveTour::chooser(const QString& start) {
  return [=, this](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    auto* buttons = modal->findChild<QDialogButtonBox*>();
    if (!expect(dialog != nullptr && buttons != nullptr,
                "the local chooser, not a " + describe(modal))) {
      QTimer::singleShot(0, modal, &QWidget::close);
      return false;
    }
    // As on a screen large enough for it: the offscreen screen (800 x 600) would cap its size.
    dialog->resize(kLocalChooserSize * m_scale);
    auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    (void)QTest::qWaitFor(
        [files] { return files && files->model()->rowCount(files->rootIndex()) > 0; }, 5000);
    const QString shown = QDir::cleanPath(dialog->directory().absolutePath());
    bool ok = start.isEmpty() || expect(shown == QDir::cleanPath(start), "the chooser at " + shown);
    ok = shoot(dialog) && ok;
    answer(buttons->button(QDialogButtonBox::Cancel));
    return ok;
  };
}

void LiveTour::openSafebox() {
  const QString phone = QString::fromUtf8(qgetenv("TESSALY_BROWSER_SAFEBOX"));
  for (const QString& name : names()) {
    if (model()->fileAt(rowOf(name)).path.section('/', 1, 1) != phone) continue;
    m_trigger = QStringLiteral("打开");
    rightClick(centreOf(name));
    m_trigger.clear();
    return;
  }
  expect(false, phone + "'s safebox in " + names().join(','));
}

bool LiveTour::inSettings(int entry, const std::function<bool()>& act, bool keepOpen) {
  SetWidget* panel = w()->setWidget();
  bool ok = true;
  if (!panel->isVisible()) {
    m_settingsPage = -1;
    if (!go(kPc)) return false;
    w()->titleWidget()->settingsButton()->click();
    ok = expect(panel->isVisible() && settled(panel), "the settings panel");
  }
  if (ok && entry != m_settingsPage) {
    // The options page asks the server for the device name and the PIN state: their answers are
    // in once the request threads the click started have ended (the window's long-lived workers
    // stay enlisted) and what they posted has been delivered.
    const WorkerRegistry* workers = WorkerRegistry::current();
    const int before = workers ? workers->enlisted() : 0;
    panel->menuEntries().at(entry)->click();
    m_settingsPage = entry;
    const bool answered =
        QTest::qWaitFor([=] { return !workers || workers->enlisted() <= before; }, kWait);
    QCoreApplication::sendPostedEvents();
    ok = expect(panel->pageStack()->currentIndex() == entry + 1 && answered,
                QString("the settings page %1 (shown: %2) with its requests answered (%3)")
                    .arg(entry)
                    .arg(panel->pageStack()->currentIndex() - 1)
                    .arg(answered));
  }
  if (ok) ok = act();
  if (ok && keepOpen) return true;
  w()->titleWidget()->settingsButton()->click();
  (void)QTest::qWaitFor([panel] { return !panel->isVisible(); }, kWait);
  m_settingsPage = -1;
  // The network pulled by a state comes back once the panel is closed: while it is open, the
  // return asks the cloud for the device's settings, and this world's cloud knows no such PC.
  if (!m_routing->up()) m_routing->setUp(true);
  return ok;
}

void LiveTour::buildModalStates() {
  // Signing out from the user menu's 登出, as far as a person can go without losing the PC.
  auto signOut = [this] {
    TitleWidget* bar = w()->titleWidget();
    QTest::mouseClick(bar->avatarLabel(), Qt::LeftButton);
    UserMsgPopup* menu = bar->popup();
    if (expect(menu && QTest::qWaitForWindowExposed(menu), "the user menu"))
      QTest::mouseClick(menu->quitButton(), Qt::LeftButton);
  };
  auto unbindDialog = [this](bool photo, bool deleteData, bool confirm) -> ModalStep {
    return [=, this](QWidget* modal) {
      auto* dialog = qobject_cast<UnBindWidget*>(modal);
      if (!expect(dialog != nullptr, "the sign-out dialog")) {
        QTimer::singleShot(0, modal, &QWidget::close);
        return false;
      }
      bool ok = expect(dialog->keepBox()->isChecked() &&
                           dialog->keepBox()->text() == QStringLiteral("仅登出，不删除数据") &&
                           dialog->deleteBox()->text() == QStringLiteral("登出，并删除所有数据"),
                       "the sign-out dialog's choices");
      if (ok && photo) ok = shoot(dialog);
      if (deleteData) QTest::mouseClick(dialog->deleteBox(), Qt::LeftButton, {}, QPoint(8, 8));
      answer(confirm ? dialog->confirmButton() : dialog->cancelButton());
      return ok;
    };
  };
  state("sign_out_dialog", [=, this] {
    return go(kPc) && throughModals(signOut, {unbindDialog(true, false, false)});
  });
  // The second question of 登出，并删除所有数据, answered 取消: the data stays.
  state("sign_out_again", [=, this] {
    return go(kPc) &&
           throughModals(
               signOut,
               {unbindDialog(false, true, true),
                box(QStringLiteral("您即将删除所有数据并初始化VarnekTessaly(服务端)"), 1)});
  });
  // The cloud refuses the unbind (the world's cloud is told to): nothing changes.
  state("sign_out_failed", [=, this] {
    return go(kPc) &&
           throughModals(signOut, {unbindDialog(false, false, true),
                                   box(QStringLiteral("解绑设备请求失败。"), 0)}) &&
           expect(w()->isVisible() && m_world.config.islogin, "still signed in");
  });

  // The wake-up advice has no way in on this system (no companion app shows it): it is shown
  // as the main window's own call shows it, then turned and closed by its buttons.
  state("wake_tip", [=, this] {
    if (!go(kPc)) return false;
    UwpWakeUpTip* tip = w()->uwpTip();
    w()->showUwpTipWidget();
    const bool ok = expect(tip->isVisible() && tip->page1()->isVisible() &&
                               tip->button0()->text() == QStringLiteral("我知道了"),
                           "the wake-up tip's first page") &&
                    shoot(w());
    QTest::mouseClick(tip->button0(), Qt::LeftButton);
    return ok;
  });
  state("wake_tip_page2", [=, this] {
    UwpWakeUpTip* tip = w()->uwpTip();
    const bool ok =
        expect(tip->isVisible() && tip->page2()->isVisible(), "the wake-up tip's second page") &&
        shoot(w());
    QTest::mouseClick(tip->button1(), Qt::LeftButton);
    return expect(!tip->isVisible(), "the wake-up tip closed by 我知道了") && ok;
  });

  state("safebox_password", [=, this] {
    if (!go(kSafebox)) return false;
    return throughModals(
               [this] { openSafebox(); }, {[this](QWidget* modal) {
                 auto* dialog = qobject_cast<SafeBoxPasswordVerify*>(modal);
                 const bool ok = expect(dialog != nullptr, "the safebox password") && shoot(dialog);
                 QTimer::singleShot(0, modal, [modal] { QTest::keyClick(modal, Qt::Key_Escape); });
                 return ok;
               }}) &&
           expect(w()->currentArea() == QStringLiteral("safebox/"), "the safebox root");
  });
  // The password the cloud knows: the safebox opens on its folders and files.
  state("safebox_contents", [=, this] {
    const QString password = QString::fromUtf8(qgetenv("TESSALY_BROWSER_SAFEBOX_PASSWORD"));
    if (!go(kSafebox)) return false;
    bool entered = false;
    const bool listedOk = listed([&] {
      entered = throughModals([this] { openSafebox(); }, {[&, this](QWidget* modal) {
                                auto* dialog = qobject_cast<SafeBoxPasswordVerify*>(modal);
                                if (!expect(dialog != nullptr, "the safebox password"))
                                  return false;
                                QTest::keyClicks(dialog->passwordField(), password);
                                answer(dialog->enterButton());
                                return true;
                              }});
    });
    return entered && listedOk &&
           expect(w()->currentArea().startsWith(QStringLiteral("safebox/")) &&
                      names().contains(QStringLiteral("broken.txt")),
                  names().join(',')) &&
           shoot(w());
  });
  // A file of the safebox that the server cannot decrypt.
  state("safebox_open_failed", [=, this] {
    if (!expect(rowOf(QStringLiteral("broken.txt")) >= 0, names().join(','))) return false;
    return throughModals(
        [this] {
          m_trigger = QStringLiteral("打开");
          rightClick(centreOf(QStringLiteral("broken.txt")));
          m_trigger.clear();
        },
        {box(QStringLiteral("打开保险箱文件失败"), 0)});
  });

  // The share page's 添加共享文件夹 with a folder the file dialog hands back.
  state("share_added", [=, this] {
    if (!go(kShare)) return false;
    const QString folder = m_world.home() + QStringLiteral("/分享");
    if (!expect(QDir().mkpath(folder), folder)) return false;
    m_actions->chosen = QStringList{folder};
    bool ok = false;
    // The share root lists the folder once the box is answered.
    const bool relisted = listed([&] {
      ok = throughModals(
          [this] {
            m_trigger = QStringLiteral("添加共享文件夹");
            selectOnly({});
            rightClick(blankPoint());
            m_trigger.clear();
          },
          {box(QStringLiteral("添加共享文件/文件夹成功。"), 0)});
    });
    m_actions->chosen.clear();
    return ok && relisted && expect(names().contains(QStringLiteral("分享")), names().join(','));
  });

  // The chooser 添加共享文件夹 opens, cancelled: nothing is shared.
  state("share_chooser", [=, this] {
    if (!go(kShare)) return false;
    const QStringList before = names();
    m_realChooser = true;
    const bool ok = throughModals(
        [this] {
          m_trigger = QStringLiteral("添加共享文件夹");
          selectOnly({});
          rightClick(blankPoint());
          m_trigger.clear();
        },
        {chooser(QString())});
    m_realChooser = false;
    return ok && go(kShare) && expect(names() == before, names().join(','));
  });

  // Opening the newest picture from the timeline while the server's event channel is down,
  // while the PC is offline, and once its file is gone from the backup folder (deleted by hand
  // on the disk).
  enum Cut { kChannel, kNetwork, kFile };
  const struct {
    const char* name;
    Cut cut;
    QString text;
  } opens[] = {
      {"timeline_disconnected", kChannel, QStringLiteral("与服务端连接断开，无法打开文件。")},
      {"timeline_offline", kNetwork, QStringLiteral("网络连接断开，无法打开文件。")},
      {"timeline_missing", kFile, QStringLiteral("本地文件不存在，无法打开文件。")},
  };
  for (const auto& open : opens) {
    state(open.name, [=, this] {
      if (!go(kPictures)) return false;
      w()->pathWidget()->categoryButton("btnTimeAxis")->click();
      TimeAxisWidget* t = w()->timeAxisWidget();
      bool ok = timelineShown();
      TimeAxisListView* list = ok ? t->dayList(t->dayKeys().first()) : nullptr;
      if (ok && expect(list != nullptr && list->fileModel()->rowCount() > 0,
                       "the first day's pictures")) {
        const QPoint first = list->visualRect(list->model()->index(0, 0)).center();
        if (open.cut == kChannel) {
          // Dropped as when the server stops; the window would open it again after its delay.
          w()->webSocket()->abort();
          ok = expect(QTest::qWaitFor([this] { return !w()->wsConnected(); }, kWait),
                      "the event channel down");
        } else if (open.cut == kNetwork) {
          m_routing->setUp(false);
          ok = expect(!w()->networkUp(), "the network down");
        } else {
          const QString local =
              timeAxisLocalPath(list->fileModel()->files().first(), m_world.config.backuppath);
          ok = expect(!local.isEmpty() && (!QFile::exists(local) || QFile::remove(local)), local);
        }
        ok = ok && throughModals(
                       [&] {
                         QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first);
                         QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first);
                       },
                       {box(open.text, 0)});
        m_routing->setUp(true);
        if (open.cut == kChannel) {
          w()->OnWebSocketReConnect();
          ok = expect(QTest::qWaitFor([this] { return w()->wsConnected(); }, kWait),
                      "the event channel back") &&
               ok;
        }
        // The missing file's box reloads the page.
        (void)QTest::qWaitFor([t] { return !t->isLoading(); }, kWait);
      }
      listed([this] { w()->pathWidget()->categoryButton("btnAll")->click(); });
      return ok;
    });
  }

  // The first use's backup folder, chosen in the folder dialog and gone (its drive taken away)
  // before 完成. The setup page is what the sign-in window shows when the server has no backup
  // folder; this world's server has one, so the page is put up as that answer puts it up.
  state("first_use_missing", [=, this] {
    LoginWidget* signin = w()->loginWidget();
    // Typed into the folder dialog: key clicks carry Latin-1 only.
    const QString drive = m_world.home() + QStringLiteral("/drive");
    const QString chosen = drive + QStringLiteral("/backup");
    if (!expect(QDir().mkpath(chosen), chosen)) return false;
    const QString kept = m_world.config.backuppath;
    const int page = signin->pages()->currentIndex();
    m_world.config.backuppath.clear();
    signin->pages()->setCurrentIndex(1);
    signin->show();
    bool ok = expect(QTest::qWaitForWindowExposed(signin), "the setup page") &&
              throughModals([&] { QTest::mouseClick(signin->folderButton(), Qt::LeftButton); },
                            {[&, this](QWidget* modal) {
                              auto* name = modal->findChild<QLineEdit*>("fileNameEdit");
                              auto* buttons = modal->findChild<QDialogButtonBox*>();
                              if (!expect(name && buttons, "the folder dialog")) return false;
                              // Typed with the focus in the field, as after a click into
                              // it: else the dialog writes its list's selection there.
                              modal->activateWindow();
                              (void)QTest::qWaitForWindowActive(modal, 2000);
                              QTest::mouseClick(name, Qt::LeftButton);
                              QTest::keyClicks(name, chosen);
                              // Its button, not Return: a completion list may hold the keys.
                              answer(buttons->button(QDialogButtonBox::Open));
                              return true;
                            }}) &&
              expect(QDir::fromNativeSeparators(signin->folderField()->text()) == chosen,
                     signin->folderField()->text());
    if (ok) {
      QDir(drive).removeRecursively();
      ok = throughModals([&] { QTest::mouseClick(signin->finishButton(), Qt::LeftButton); },
                         {box(QStringLiteral("选择的文件夹不存在,请修改！"), 0)});
    }
    signin->hide();
    signin->pages()->setCurrentIndex(page);
    m_world.config.backuppath = kept;
    return ok;
  });
}

void LiveTour::buildSettingsModalStates() {
  // The about page's 检查更新 while the update library offers a version not yet downloaded.
  auto offerUpdate = [this](bool on) {
    FakeLibrary& updates = *m_world.updates;
    QMutexLocker lock(&updates.mutex);
    updates.checkResult = on ? 0 : 103;
    updates.hasText = on;
    updates.checkText = QStringLiteral(R"({"verison":"9.1.0","filepath":"%1","force":false})")
                            .arg(m_world.home() + QStringLiteral("/no/package.exe"));
    updates.beginResult = on ? 104 : 0;
  };
  auto updateDialog = [this](bool photo, bool download) -> ModalStep {
    return [=, this](QWidget* modal) {
      auto* dialog = qobject_cast<AppUpdateWidget*>(modal);
      if (!expect(dialog != nullptr, "the update dialog")) {
        QTimer::singleShot(0, modal, &QWidget::close);
        return false;
      }
      bool ok = expect(shownText(dialog->messageLabel()) ==
                           QStringLiteral("检测到新版本v9.1.0，是否为您下载安装？"),
                       shownText(dialog->messageLabel()));
      if (ok && photo) ok = shoot(dialog);
      if (download) m_routing->setUp(false);
      answer(download ? dialog->downloadButton()
                      : static_cast<QAbstractButton*>(dialog->closeButton()));
      return ok;
    };
  };
  auto checkUpdate = [this] { QTest::mouseClick(w()->setWidget()->checkButton(), Qt::LeftButton); };
  // 检查更新 while the update stand-in offers a version, meeting `steps`.
  auto offered = [=, this](QList<ModalStep> steps) {
    return [=, this] {
      return inSettings(
          2,
          [&] {
            offerUpdate(true);
            const bool ok = throughModals(checkUpdate, steps);
            offerUpdate(false);
            return ok;
          },
          true);
    };
  };
  state("update_dialog", offered({updateDialog(true, false)}));
  // The download breaks off while the PC is offline.
  state("update_offline", offered({updateDialog(false, true),
                                   box(QStringLiteral("下载中断，请检查网络并稍后重试？"), 0)}));
  state("update_check_offline", [=, this] {
    return inSettings(
        2,
        [&] {
          m_routing->setUp(false);
          return throughModals(checkUpdate,
                               {box(QStringLiteral("网络未连接，请先检查您的网络。"), 0)});
        },
        // Closed, so the network comes back: offline, the options page would not open.
        false);
  });

  // The wake-up switch of the options page, turned off and on again: a toast each time.
  state("toast", [=, this] {
    return inSettings(
        0,
        [&] {
          SwitchButton* wake = w()->setWidget()->uwpSwitch();
          const bool was = m_world.config.hasUwpWakeUp;
          const QString told = QStringLiteral("低功耗唤醒功能已") +
                               (was ? QStringLiteral("关闭") : QStringLiteral("打开"));
          QTest::mouseClick(wake, Qt::LeftButton);
          MyToastWidget* toast = nullptr;
          const bool shown = QTest::qWaitFor(
              [&] {
                const auto toasts = w()->findChildren<MyToastWidget*>();
                toast = toasts.isEmpty() ? nullptr : toasts.last();
                return toast && toast->isVisible();
              },
              kWait);
          const bool ok =
              expect(shown && toast->label()->text() == told, "the toast: " + told) && shoot(toast);
          QTest::mouseClick(wake, Qt::LeftButton);
          return expect(QTest::qWaitFor([&] { return m_world.config.hasUwpWakeUp == was; }, kWait),
                        "the wake-up switch as it was") &&
                 ok;
        },
        true);
  });

  // The chooser 修改 opens at the backup folder, cancelled: nothing changes, nothing is said.
  state("move_chooser", [=, this] {
    m_realChooser = true;
    const bool ok = inSettings(
        0,
        [&] {
          return throughModals(
              [this] { QTest::mouseClick(w()->setWidget()->backupButton(), Qt::LeftButton); },
              {chooser(m_world.config.backuppath)});
        },
        true);
    m_realChooser = false;
    return ok && expect(m_world.config.movepath.isEmpty(), "no move pending");
  });

  // The backup folder's 修改 with folders a check refuses, and one whose question is declined.
  const QString full = QStringLiteral("/满的");
  const struct {
    const char* name;
    QString folder;  // below the tour's home, or the backup folder's child
    QString text;
    int press;
  } moves[] = {
      {"move_child", QString(), QStringLiteral("不能选择当前备份目录的子目录！"), 0},
      {"move_missing", QStringLiteral("/没有"), QStringLiteral("选择的文件夹不存在！"), 0},
      {"move_not_empty", full, QStringLiteral("选择的备份目录非空，是否要选择此目录！"), 1},
  };
  for (const auto& move : moves) {
    state(move.name, [=, this] {
      const QString home = m_world.home();
      m_folderChoice = move.folder.isEmpty() ? m_world.config.backuppath + QStringLiteral("D")
                                             : home + move.folder;
      if (move.folder == full) {
        QDir().mkpath(home + full);
        QFile held(home + full + QStringLiteral("/held.txt"));
        if (!expect(held.open(QIODevice::WriteOnly) && held.write("x") == 1, held.fileName()))
          return false;
      }
      // The panel stays open from the page states before to the last of these.
      const bool ok = inSettings(
          0,
          [&] {
            return throughModals(
                [this] { QTest::mouseClick(w()->setWidget()->backupButton(), Qt::LeftButton); },
                {box(move.text, move.press)});
          },
          move.name != QLatin1String("move_not_empty"));
      m_folderChoice.clear();
      return ok && expect(m_world.config.movepath.isEmpty(),
                          "no move pending: " + m_world.config.movepath);
    });
  }

  // An empty folder the checks accept: the server records it and the move's question follows.
  // Declined, the backup goes on in the old folder, both rows show, and 修改 is refused until a
  // move. The e2e driver takes the recorded folder back after the run.
  auto clickChange = [this] {
    QTest::mouseClick(w()->setWidget()->backupButton(), Qt::LeftButton);
  };
  state("move_question", [=, this] {
    m_folderChoice = m_world.home() + QStringLiteral("/新的备份");
    QDir().mkpath(m_folderChoice);
    const bool ok = inSettings(
        0,
        [&] {
          return throughModals(
              clickChange,
              {box(QStringLiteral("备份目录已更改，是否将备份目录下的文件一起迁移到新目录下？（迁移"
                                  "过程中无法进行任何操作）"),
                   1),
               shotAs(QStringLiteral("move_declined"),
                      box(QStringLiteral("在迁移完成前还会继续使用旧目录进行备份。"), 0))});
        },
        true);
    m_folderChoice.clear();
    return ok && expect(!m_world.config.movepath.isEmpty(), "the new folder pending");
  });
  state("move_pending", [=, this] {
    return inSettings(0, [&] {
      SetWidget* panel = w()->setWidget();
      return expect(panel->oldBackupBlock()->isVisible(), "the old folder's row") && shoot(w()) &&
             throughModals(clickChange, {shotAs(QStringLiteral("move_refused"),
                                                box(QStringLiteral("还没有迁移到新设置的备份目录，"
                                                                   "不能再设置新的备份目录。"),
                                                    0))});
    });
  });
}
