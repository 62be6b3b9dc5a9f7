// The empty-state page: texts by type and place, what a later type leaves standing, centring at
// two scales, hiding, and its right-click menu.
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include "desktop/browser/fake_host.h"
#include "desktop/browser/file_menu.h"
#include "desktop/browser/file_null_widget.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/widget_kit.h"

namespace {
// "text|shown" of a line; the row as "row shown/hidden".
QString lineState(const QLabel* line) {
  // isVisibleTo() the parent reads the line's own flag, so the answer does not depend on whether
  // the page itself is on screen.
  return line->text() + (line->isVisibleTo(line->parentWidget()) ? "|shown" : "|hidden");
}
}  // namespace

class FileNullWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initWidgetKit(); }
  void init();
  void cleanup();
  void textsByType_data();
  void textsByType();
  void centredAndHiddenBeyondTimeline();
  void hideEmptyStateClearsLines();
  void menus();
  void clientLinkClicks();

 private:
  QStackedWidget* stack() { return qobject_cast<QStackedWidget*>(m_host.fileBrowserStack()); }

  // Host and settings live through all the tests, so init() has to put back what a test changed in
  // them; the frame and page are new each time.
  FakeHost m_host;
  SettingsStore m_config;
  std::unique_ptr<QWidget> m_frame;
  FileNullWidget* m_page = nullptr;
};

void FileNullWidgetTest::init() {
  m_config.istimeaxis = false;
  // The page is centred by the stack's size, not its parent's, and one test leaves the stack at
  // 1200 x 800.
  stack()->resize(1000, 600);
  while (stack()->count() < 4) stack()->addWidget(new QWidget);
  // Four pages make index 3 reachable, the first one at which the empty page must hide. The
  // current index is put back because a test moves it.
  stack()->setCurrentIndex(0);
  m_frame = std::make_unique<QWidget>();
  m_frame->resize(1000, 600);
  // Owned by the frame. No ViewActions and no ErrorHandle are passed, so view choices and drops
  // are outside these tests.
  m_page = new FileNullWidget(&m_host, nullptr, &m_config, m_frame.get());
  // isVisible() is true only if the parent is shown too, so the visibility checks rely on this.
  m_frame->show();
}

void FileNullWidgetTest::cleanup() {
  // Deletes the page as well, leaving m_page dangling until the next init().
  m_frame.reset();
  // The function set by menus() captures that test's locals by reference and must not outlive it.
  m_host.seams.runMenu = {};
}

void FileNullWidgetTest::textsByType_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("area");
  // Each row starts from a page that showed "old" in lines 2 and 3, both visible, row shown.
  QTest::addColumn<QStringList>("expected");  // line1, line2, line3, row
  const QString keep2 = "old2|shown", keep3 = "old3|shown";
  QTest::newRow("1 at backup") << 1 << "backup/"
                               << QStringList{"目前没有备份文件哦|shown", "old2|hidden", keep3,
                                              "row shown"};
  QTest::newRow("2") << 2 << "backup/"
                     << QStringList{"没有任何图片文件哦|shown", keep2, keep3, "row hidden"};
  QTest::newRow("3") << 3 << "backup/"
                     << QStringList{"没有任何视频文件哦|shown", keep2, keep3, "row hidden"};
  QTest::newRow("4") << 4 << "backup/"
                     << QStringList{"没有任何音乐文件哦|shown", keep2, keep3, "row hidden"};
  QTest::newRow("5") << 5 << "backup/"
                     << QStringList{"没有任何文档文件哦|shown", keep2, keep3, "row hidden"};
  // Only the share root writes a second line. The next row has the same type in another place and
  // keeps the old one.
  QTest::newRow("6 at share") << 6 << "share/"
                              << QStringList{"您目前还没有共享文件哦，拖拽目标|shown",
                                             "文件到当前位置或在此鼠标右键添加|shown", keep3,
                                             "row hidden"};
  QTest::newRow("6 elsewhere") << 6 << "/srv/data/"
                               << QStringList{"没有任何文件哦|shown", keep2, keep3, "row hidden"};
  QTest::newRow("7") << 7 << "safebox/"
                     << QStringList{"没有任何文件哦|shown", keep2, keep3, "row hidden"};
  QTest::newRow("8") << 8 << "backup/"
                     << QStringList{"没有与搜索条件匹配的项|shown", keep2, keep3, "row hidden"};
  QTest::newRow("9 at backup") << 9 << "backup/"
                               << QStringList{
                                      "还没有任何电脑端备份哦|shown", "请在其他电脑上使用|hidden",
                                      "请登录VarnekTessaly客户端上传/备份文件|shown", "row hidden"};
  QTest::newRow("1 elsewhere") << 1 << "backup/u1/"
                               << QStringList{"没有任何文件哦|shown", keep2, keep3, "row shown"};
  QTest::newRow("9 elsewhere") << 9 << "backup/pc/"
                               << QStringList{"没有任何文件哦|shown", keep2, keep3, "row shown"};
  // A failed listing or search: said in the list's place, never a page that reads as empty.
  const QString notGone = "不代表文件已删除，请稍后刷新|shown";
  QTest::newRow("10 listing failed")
      << 10 << "backup/"
      << QStringList{"获取文件列表失败！|shown", notGone, "old3|hidden", "row hidden"};
  QTest::newRow("11 search failed")
      << 11 << "share/"
      << QStringList{"搜索文件失败！|shown", notGone, "old3|hidden", "row hidden"};
  // A number with no page of its own changes no text, yet the page is still shown.
  QTest::newRow("42") << 42 << "backup/" << QStringList{"old1|shown", keep2, keep3, "row shown"};
}

void FileNullWidgetTest::textsByType() {
  QFETCH(int, type);
  QFETCH(QString, area);
  QFETCH(QStringList, expected);
  m_page->line(1)->setText("old1");
  m_page->line(2)->setText("old2");
  m_page->line(3)->setText("old3");
  m_page->line(3)->show();
  m_page->linkRow()->show();
  // Has to come before setNullType(), which reads the area from the host.
  m_host.setLocation(area, area, 3, 7);
  m_page->setNullType(type);
  QVERIFY(m_page->isVisible());
  const QString row = m_page->linkRow()->isVisibleTo(m_page) ? "row shown" : "row hidden";
  QCOMPARE((QStringList{lineState(m_page->line(1)), lineState(m_page->line(2)),
                        lineState(m_page->line(3)), row}),
           expected);
  if (type == 1 && area == "backup/") {
    QCOMPARE(m_page->clientLink()->text(), QStringLiteral("VarnekTessaly移动客户端"));
  }
}

void FileNullWidgetTest::centredAndHiddenBeyondTimeline() {
  m_page->setNullType(2);
  QCOMPARE(m_page->pos(), QPoint(325, 240));
  QCOMPARE(m_page->size(), QSize(350, 220));
  QCOMPARE(m_page->line(1)->width(), 210);

  // The page is visible, so the new scale moves it at once: x = (1000 - 700) / 2 = 150, y = (600 -
  // 240) / 2 = 180.
  m_page->setDpiScale(2.0);
  QCOMPARE(m_page->size(), QSize(700, 440));
  // The vertical term uses the picture's 120 px, not the page's height.
  QCOMPARE(m_page->pos(), QPoint(150, 180));
  // Scaling starts from 250 and 260, not from the 210 the lines are built with, hence 500 and 520.
  QCOMPARE(m_page->line(1)->width(), 500);
  QCOMPARE(m_page->line(3)->width(), 520);

  stack()->resize(1200, 800);
  // Called by hand with an invalid size to show that the stack's own size counts: x = (1200 - 700)
  // / 2 = 250, y = (800 - 240) / 2 = 280.
  m_page->sizeChanged(QSize());
  QCOMPARE(m_page->pos(), QPoint(250, 280));

  // Checks both sides of the limit, 3 hiding and 2 showing, for types that return early as well as
  // types that run to the end of setTexts().
  for (int type : {1, 2, 8, 9}) {
    stack()->setCurrentIndex(3);
    m_page->setNullType(type);
    QVERIFY(!m_page->isVisible());
    stack()->setCurrentIndex(2);
    m_page->setNullType(type);
    QVERIFY(m_page->isVisible());
  }
}

void FileNullWidgetTest::hideEmptyStateClearsLines() {
  m_host.setLocation("backup/", "backup/", 3, 7);
  m_page->setNullType(9);
  m_page->setNullType(1);
  m_page->hideEmptyState();
  QVERIFY(!m_page->isVisible());
  QCOMPARE(m_page->line(1)->text(), QStringLiteral("目前没有备份文件哦"));
  QCOMPARE(m_page->line(2)->text(), QString());
  QCOMPARE(m_page->line(3)->text(), QString());
  QVERIFY(!m_page->line(3)->isVisibleTo(m_page));
  QVERIFY(!m_page->linkRow()->isVisibleTo(m_page));
  // A search after that shows line 2 with the empty text it now holds.
  m_page->setNullType(8);
  QCOMPARE(lineState(m_page->line(2)), QStringLiteral("|shown"));
}

void FileNullWidgetTest::menus() {
  QStringList offered;
  QString trigger;
  // Takes the place of the real popup, which would wait for a user: records the visible entries,
  // then triggers the one whose text equals `trigger`.
  m_host.seams.runMenu = [&](QMenu* menu, const QPoint&) {
    offered.clear();
    for (QAction* action : menu->actions()) {
      if (action->isVisible() && !action->isSeparator()) offered << action->text();
    }
    // A second pass, so the list of entries is complete before a handler runs.
    for (QAction* action : menu->actions()) {
      if (action->text() == trigger) action->trigger();
    }
  };
  QSignalSpy refresh(m_page, &FileNullWidget::onRefreshSignal);
  QSignalSpy addFile(m_page, &FileNullWidget::addShareFileRequested);
  QSignalSpy addDir(m_page, &FileNullWidget::addShareDirRequested);

  m_config.istimeaxis = true;
  m_host.setLocation("backup/", "backup/", 0, 2);
  trigger = "刷新";
  m_page->ShowContextMenu(QPoint());
  // Refresh alone means the short timeline menu was chosen, which takes both istimeaxis and a
  // picture or video type.
  QCOMPARE(offered, QStringList{"刷新"});
  QCOMPARE(refresh.count(), 1);

  // istimeaxis is still on, but it has no effect for this type, so the full blank-area menu with
  // the add entries comes up.
  m_host.setLocation("share/", "share/", 1, 5);
  trigger = "添加共享文件";
  m_page->ShowContextMenu(QPoint());
  QVERIFY(offered.contains("添加共享文件"));
  QVERIFY(offered.contains("添加共享文件夹"));
  QCOMPARE(addFile.count(), 1);
  trigger = "添加共享文件夹";
  m_page->ShowContextMenu(QPoint());
  // Counts of exactly 1 after several menus also show that connections from earlier ones do not
  // fire again.
  QCOMPARE(addDir.count(), 1);
}

void FileNullWidgetTest::clientLinkClicks() {
  QSignalSpy clicked(m_page->clientLink(), &ClickedLabel::clicked);
  // At the backup root type 1 shows the row that holds the link.
  m_host.setLocation("backup/", "backup/", 0, 0);
  m_page->setNullType(1);
  // A release with no press before it, from the right button and outside the label, must still
  // count.
  QTest::mouseRelease(m_page->clientLink(), Qt::RightButton, {}, QPoint(-5, -5));
  QCOMPARE(clicked.count(), 1);
}

QTEST_MAIN(FileNullWidgetTest)
#include "file_null_widget_qtest.moc"
