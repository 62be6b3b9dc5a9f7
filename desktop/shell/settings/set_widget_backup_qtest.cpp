// The backup-folder rows: the refusals, "setdir", the move question, "chdir" and its answers,
// and the end of the move.
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "desktop/shell/settings/backup_folder_rules.h"
#include "desktop/shell/settings/settings_test_support.h"

// Drives a real panel inside a PanelWorld, which stands in for the host, the requests and the
// message boxes and records what reaches them. A typical test writes the config and the prepared
// box answer, triggers a slot or a button, then compares the recorded requests, texts and host
// calls. Nothing answers a request by itself, so the tests play the server by calling the panel's
// answer slots. The folder rules are also asked directly, without a panel.
class SetWidgetBackupTest : public QObject {
  Q_OBJECT

 private slots:
  void refusals_data();
  void refusals();
  void rootsOfFileSystemsGetAProductFolder();
  void moveEndToEnd();
  void declinedMoveKeepsBothRows();
  void moveFailures_data();
  void moveFailures();
  void longFoldersFitTheirLabels();
};

// Every row must end without a request. The message column holds the one box text expected, and an
// empty message means that no box may appear.
void SetWidgetBackupTest::refusals_data() {
  QTest::addColumn<QString>("chosen");   // "T" stands for a temporary folder
  QTest::addColumn<QString>("pending");  // pending folder of an unfinished move
  QTest::addColumn<QString>("message");
  QTest::addColumn<int>("answer");  // to the non-empty question
  // T/new exists and is empty, so the unfinished move is the only reason left to refuse it.
  QTest::newRow("pending move") << "T/new"
                                << "T/other"
                                << "还没有迁移到新设置的备份目录，不能再设置新的备份目录。" << 0;
  QTest::newRow("sub folder") << "T/root/sub"
                              << ""
                              << "不能选择当前备份目录的子目录！" << 0;
  // The folder in use is stored as T/root/, with the slash. The same spelling is answered as a sub
  // folder, while the next row, without the slash, gets the message for the folder itself.
  QTest::newRow("root with /") << "T/root/"
                               << ""
                               << "不能选择当前备份目录的子目录！" << 0;
  QTest::newRow("root") << "T/root"
                        << ""
                        << "选择的文件夹已经是备份文件夹！" << 0;
  QTest::newRow("missing") << "T/missing"
                           << ""
                           << "选择的文件夹不存在！" << 0;
  QTest::newRow("system") << "/usr/share"
                          << ""
                          << "不支持选择Windows系统文件夹，请修改！" << 0;
  QTest::newRow("program") << "APP"
                           << ""
                           << "选择的文件夹包含程序安装的目录，请修改！" << 0;
  QTest::newRow("non-empty declined") << "T/full"
                                      << ""
                                      << "选择的备份目录非空，是否要选择此目录！" << 1;
  // -1 stands for a box closed without choosing a button; it must count as a no, just like answer
  // 1 in the row above.
  QTest::newRow("non-empty closed") << "T/full"
                                    << ""
                                    << "选择的备份目录非空，是否要选择此目录！" << -1;
  // An empty choice is a closed folder picker: no question and no message.
  QTest::newRow("cancelled") << ""
                             << ""
                             << "" << 0;
}

void SetWidgetBackupTest::refusals() {
  QFETCH(QString, chosen);
  QFETCH(QString, pending);
  QFETCH(QString, message);
  QFETCH(int, answer);
  PanelWorld w;
  const QString t = w.dir.filePath("t");
  // T/missing is left out on purpose, and the file added below is what makes T/full non-empty.
  for (const char* sub : {"root/sub", "full", "new"}) QDir().mkpath(t + '/' + sub);
  QFile(t + "/full/a.txt").open(QIODevice::WriteOnly);
  w.config.backuppath = t + "/root/";
  // Every capital T in a row's path is replaced by the temporary folder, so a new row must not use
  // that letter for anything else.
  w.config.movepath = pending.replace("T", t);
  w.answer = answer;
  w.host.folder =
      chosen == "APP" ? QCoreApplication::applicationDirPath() : QString(chosen).replace("T", t);
  // The panel lives in this thread, so the slot runs to its end inside this call and the checks
  // can follow at once.
  QMetaObject::invokeMethod(w.panel, "OnBackupBtnClickedSlot");
  QCOMPARE(w.texts(), message.isEmpty() ? QStringList() : QStringList{message});
  QVERIFY(w.requests.sent.isEmpty());
  // The button is disabled only once a candidate has been accepted, so a refusal must leave it
  // usable.
  QVERIFY(w.panel->backupButton()->isEnabled());
}

// Only a root gets the product folder added: "/" becomes "/Tessaly", while the temporary folder
// comes back unchanged.
void SetWidgetBackupTest::rootsOfFileSystemsGetAProductFolder() {
  QCOMPARE(backupFolderForRoot("/"), QString("/Tessaly"));
  QTemporaryDir dir;
  QCOMPARE(backupFolderForRoot(dir.path()), dir.path());
  // "/usrlocal" begins with the letters of "/usr" but is another folder, so the rule has to
  // compare whole path parts. "/opt/application" against "/opt/app" below checks the same for the
  // program folder.
  QCOMPARE(backupFolderRefusal("/usrlocal", ""), QString());
  QCOMPARE(backupFolderRefusal("/usr", ""), QString("不支持选择Windows系统文件夹，请修改！"));
  QCOMPARE(backupFolderRefusal("/opt/app/data", "/opt/app"),
           QString("选择的文件夹包含程序安装的目录，请修改！"));
  QCOMPARE(backupFolderRefusal("/opt/application", "/opt/app"), QString());
  // A folder holding nothing but the dot file .a counts as empty, so choosing it would not raise
  // the non-empty question.
  QDir().mkpath(dir.filePath("hidden"));
  QFile(dir.filePath("hidden/.a")).open(QIODevice::WriteOnly);
  QVERIFY(!backupFolderHasVisibleEntries(dir.filePath("hidden")));
}

void SetWidgetBackupTest::moveEndToEnd() {
  PanelWorld w;
  const QString t = w.dir.filePath("t");
  QDir().mkpath(t + "/root");
  QDir().mkpath(t + "/new");
  w.config.backuppath = t + "/root/";
  // Scale 1 makes the expected heights plain numbers: (600 - 65) * 1 = 535 without the old-folder
  // block.
  w.panel->setDpiScale(1.0);
  w.panel->OnUpdateBakpathUi();
  QCOMPARE(w.panel->scrollContent()->minimumHeight(), 535);
  w.host.folder = t + "/new";
  QMetaObject::invokeMethod(w.panel, "OnBackupBtnClickedSlot");
  QCOMPARE(w.requests.sent, QStringList{"setdir " + t + "/new"});
  QVERIFY(!w.panel->backupButton()->isEnabled());
  // Plays the server's answer. onBakUpDir clicks the move button itself, so the move question and
  // the "chdir" request both happen within this call.
  w.panel->onBakUpDir(t + "/root/", t + "/new/");
  QVERIFY(w.panel->backupButton()->isEnabled());
  QCOMPARE(w.panel->backupLabel()->toolTip(), t + "/new/");
  QCOMPARE(w.panel->oldBackupLabel()->toolTip(), t + "/root/");
  QVERIFY(!w.panel->oldBackupBlock()->isHidden());
  QCOMPARE(w.boxes.last().title, QString("旧目录迁移"));
  QCOMPARE(w.requests.sent.last(), "chdir " + t + "/new/");
  // The main window learns the move is done.
  QSignalSpy changed(w.panel, &SetWidget::OnChangeBackupDir);
  // The end-of-move slot reads the config and does not change these fields, so the finished state
  // has to be written before the announcement.
  w.config.backuppath = t + "/new/";
  w.config.movepath.clear();
  w.config.bakpathstatus = 3;
  w.panel->announceMoveOver();
  // wait() succeeds only for a signal that arrives after it starts, so the announcement must reach
  // the slot through the event loop and not inside announceMoveOver.
  QVERIFY(changed.wait());
  QCOMPARE(changed.count(), 1);
  QCOMPARE(changed[0][0].toString(), t + "/new/");
  QCOMPARE(w.texts().last(), QString("备份目录迁移成功。"));
  QVERIFY(w.panel->oldBackupBlock()->isHidden());
  QCOMPARE(w.panel->scrollContent()->minimumHeight(), 535);
}

// Declining sends nothing but keeps the move pending: the question is followed by the note that
// the old folder stays in use, and both rows remain.
void SetWidgetBackupTest::declinedMoveKeepsBothRows() {
  PanelWorld w;
  w.answer = 1;
  w.panel->setDpiScale(1.0);
  w.panel->onBakUpDir("/a/", "/b/");
  QCOMPARE(w.texts(),
           QStringList({"备份目录已更改，是否将备份目录下的文件一起迁移到新目录下？（迁移过"
                        "程中无法进行任何操作）",
                        "在迁移完成前还会继续使用旧目录进行备份。"}));
  QVERIFY(!w.panel->oldBackupBlock()->isHidden());
  w.panel->OnUpdateBakpathUi();
  // movepath is still "/b/", so the layout with both rows applies: 600 * 1.
  QCOMPARE(w.panel->scrollContent()->minimumHeight(), 600);
  // The move can be taken up later with the button. The list compared below holds a single
  // "chdir", which also proves that the declined round sent none.
  w.answer = 0;
  w.panel->moveButton()->click();
  QCOMPARE(w.requests.sent, QStringList{"chdir /b/"});
}

// The step column is either an error code to play back or a word for the state to set up;
// moveFailures turns it into calls.
void SetWidgetBackupTest::moveFailures_data() {
  QTest::addColumn<QString>("step");
  QTest::addColumn<QStringList>("sent");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QStringList>("calls");
  QTest::newRow("socket down") << "down" << QStringList()
                               << "和服务器连接异常，请检查连接后再迁移。" << QStringList();
  QTest::newRow("continue disk full") << "-42025" << QStringList{"chdir_continue"}
                                      << "继续迁移备份目录失败,磁盘空间不足" << QStringList();
  QTest::newRow("continue other") << "-1" << QStringList{"chdir_continue"}
                                  << "继续迁移备份目录失败。" << QStringList();
  // This code shows no message and is passed to the host instead, unlike the other "chdir" failure
  // below.
  QTest::newRow("chdir interrupted")
      << "-40121" << QStringList{"chdir /b/"} << "" << QStringList{"OnBakPathModifying"};
  QTest::newRow("chdir other") << "-40000" << QStringList{"chdir /b/"} << "迁移备份目录失败。"
                               << QStringList();
  QTest::newRow("setdir refused") << "setdir" << QStringList() << "设置备份目录失败：no"
                                  << QStringList();
  QTest::newRow("socket closed") << "reopen" << QStringList{"chdir /b/"} << ""
                                 << QStringList{"reopenWebSocket"};
}

void SetWidgetBackupTest::moveFailures() {
  QFETCH(QString, step);
  QFETCH(QStringList, sent);
  QFETCH(QString, message);
  QFETCH(QStringList, calls);
  PanelWorld w;
  w.config.backuppath = "/a/";
  w.config.movepath = "/b/";
  w.host.channelUp = step != "down";
  w.host.socketOpen = step != "reopen";
  // With this status the click sends "chdir_continue" in place of a new "chdir".
  if (step == "-42025" || step == "-1") w.config.bakpathstatus = -2;
  if (step == "setdir") {
    w.panel->onBakUpDirError(-1, "no");
  } else {
    w.panel->moveButton()->click();
    // Drops the question so that texts() holds just the failure. With the channel down the click's
    // own message is the expected one, so it is kept.
    if (step != "down") w.boxes.clear();  // the move question
  }
  // -40121 and -40000 answer a "chdir"; -42025 also starts with "-4" but belongs to a continued
  // move, as does -1, and goes to the other slot.
  if (step.startsWith("-4") && step != "-42025") w.panel->onTmpBakUpDirError(step.toInt(), "m");
  if (step == "-42025" || step == "-1") w.panel->onReBakPathMoveError(step.toInt(), "m");
  QCOMPARE(w.requests.sent, sent);
  QCOMPARE(w.texts(), message.isEmpty() ? QStringList() : QStringList{message});
  QCOMPARE(w.host.calls, calls);
}

// A folder longer than its label keeps both ends with "…" between them, at every scale (a
// scale change fits it again), and the whole path in the tooltip; a short one stays whole.
void SetWidgetBackupTest::longFoldersFitTheirLabels() {
  PanelWorld w;
  // The middle part is 8 characters repeated 6 times, 48 in all, meant to be too long for the
  // label at both scales.
  const QString longer = "/home/someone/" + QString("很长的文件夹名字").repeated(6) + "/备份/";
  w.config.backuppath = "/srv/old/";
  w.config.movepath = longer;
  w.panel->setDpiScale(2.0);
  w.panel->OnUpdateBakpathUi();
  // 2.0 repeats the scale of the first fill; 1.0 then changes the label without another
  // OnUpdateBakpathUi, so setDpiScale alone has to renew the text.
  for (const double scale : {2.0, 1.0}) {
    w.panel->setDpiScale(scale);
    QLabel* label = w.panel->backupLabel();
    const QString shown = label->text();
    QCOMPARE(label->toolTip(), longer);
    QVERIFY2(
        shown.startsWith("/home/") && shown.endsWith("/备份/") && shown.contains(QChar(0x2026)),
        qPrintable(shown));
    QVERIFY(QFontMetrics(label->font()).horizontalAdvance(shown) <= label->width());
    QCOMPARE(w.panel->oldBackupLabel()->text(), QString("/srv/old/"));
  }
}

SETTINGS_TEST_MAIN(SetWidgetBackupTest)
#include "set_widget_backup_qtest.moc"
