/*
 * Checks the sort menu's order of entries, its checked state, its signals and its scaling.
 * checkedTexts reduces the state to a list of texts, normally one field and one direction, which
 * the cases compare. Signal spies then separate the two ways of changing it: setSortState must
 * stay silent, while triggering an action must report.
 */
#include <QAction>
#include <QSignalSpy>
#include <QTest>

#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/sort_menu.h"

namespace {
// The texts of the checked actions, in menu order.
QStringList checkedTexts(const SortMenu& menu) {
  // Hidden actions are included, so a checked duration shows up here even while the menu does not
  // display it.
  QStringList out;
  for (QAction* action : menu.actions())
    if (action->isChecked()) out << action->text();
  return out;
}
}  // namespace

class SortMenuTest : public QObject {
  Q_OBJECT

 private slots:
  void listsFieldsThenDirections() {
    SortMenu menu;
    QStringList texts;
    for (QAction* action : menu.actions()) {
      texts << (action->isSeparator() ? "-" : action->text());
      if (!action->isSeparator()) QVERIFY(action->isCheckable());
    }
    // The duration entry is in this list although it is hidden, because actions() returns hidden
    // actions too.
    QCOMPARE(texts, (QStringList{"文件名", "大小", "上传时间", "时长", "-", "升序", "降序"}));
    QVERIFY(!menu.durationAction()->isVisible());
    QCOMPARE(checkedTexts(menu), (QStringList{"文件名", "升序"}));
    // Reads the inactive colour group to show that the colour was not set for the active one
    // alone.
    QCOMPARE(menu.palette().color(QPalette::Inactive, QPalette::WindowText), QColor("#333333"));
    QCOMPARE(menu.styleSheet(), kitStyleSheet(":/qss/Qss/SortMenu.qss"));
  }

  void setSortStateChecksWithoutSignals_data() {
    QTest::addColumn<QList<int>>("calls");  // field, direction pairs
    QTest::addColumn<QStringList>("checked");
    QTest::newRow("(0, 0)") << QList<int>{0, 0} << QStringList{"文件名", "升序"};
    QTest::newRow("(1, 1)") << QList<int>{1, 1} << QStringList{"上传时间", "降序"};
    // Goes to time and descending first, so both groups have to change back; starting from a new
    // menu, ascending would pass untouched.
    QTest::newRow("(2, 0)") << QList<int>{1, 1, 2, 0} << QStringList{"大小", "升序"};
    QTest::newRow("(3, 1)") << QList<int>{3, 1} << QStringList{"时长", "降序"};
    QTest::newRow("(7, 1)") << QList<int>{7, 1} << QStringList{"时长", "降序"};
    QTest::newRow("(-1, 1)") << QList<int>{-1, 1} << QStringList{"时长", "降序"};
    // Direction 2 is unknown, so descending from the first pair must remain.
    QTest::newRow("(0, 2) after (0, 1)") << QList<int>{0, 1, 0, 2} << QStringList{"文件名", "降序"};
    // -1 is unknown too and leaves the starting direction, ascending, while the field still
    // changes to size.
    QTest::newRow("(2, -1)") << QList<int>{2, -1} << QStringList{"大小", "升序"};
  }
  void setSortStateChecksWithoutSignals() {
    QFETCH(QList<int>, calls);
    QFETCH(QStringList, checked);
    SortMenu menu;
    // Held by pointer because a QObject cannot be copied into a list; the spies are deleted at the
    // end.
    QList<QSignalSpy*> spies;
    for (auto signal : {&SortMenu::sortbyname, &SortMenu::sortbytime, &SortMenu::sortbysize,
                        &SortMenu::sortup, &SortMenu::sortdown, &SortMenu::sortByDurationSignal})
      spies << new QSignalSpy(&menu, signal);
    // Takes the flat list two at a time: {1, 1, 2, 0} becomes the calls (1, 1) and (2, 0).
    for (int i = 0; i + 1 < calls.size(); i += 2) menu.setSortState(calls[i], calls[i + 1]);
    QCOMPARE(checkedTexts(menu), checked);
    for (QSignalSpy* spy : spies) QCOMPARE(spy->size(), 0);
    qDeleteAll(spies);
  }

  // Each action reports its own signal once, also when it is already checked.
  void triggeringEmitsItsSignal() {
    SortMenu menu;
    // Descending comes before ascending so that each is a real change, and the menu is left on
    // ascending, which the last check of this test expects.
    const QList<QPair<QAction*, void (SortMenu::*)()>> table = {
        {menu.nameAction(), &SortMenu::sortbyname},
        {menu.sizeAction(), &SortMenu::sortbysize},
        {menu.timeAction(), &SortMenu::sortbytime},
        {menu.durationAction(), &SortMenu::sortByDurationSignal},
        {menu.descendingAction(), &SortMenu::sortdown},
        {menu.ascendingAction(), &SortMenu::sortup},
    };
    for (const auto& [action, signal] : table) {
      QSignalSpy spy(&menu, signal);
      action->trigger();
      QCOMPARE(spy.size(), 1);
      QVERIFY(action->isChecked());
    }
    QSignalSpy name(&menu, &SortMenu::sortbyname);
    QSignalSpy time(&menu, &SortMenu::sortbytime);
    menu.nameAction()->trigger();
    // The second trigger hits an action that is already checked; it must be reported again, giving
    // 2 in all.
    menu.nameAction()->trigger();
    QCOMPARE(name.size(), 2);
    QCOMPARE(time.size(), 0);
    QCOMPARE(checkedTexts(menu), (QStringList{"文件名", "升序"}));
  }

  void textVisibilityAndScale() {
    SortMenu menu;
    menu.setTimeActionText("时间");
    QCOMPARE(menu.timeAction()->text(), QString("时间"));
    menu.setDurationVisible(true);
    QVERIFY(menu.durationAction()->isVisible());
    const QString plain = kitStyleSheet(":/qss/Qss/SortMenu.qss");
    const QString large = kitStyleSheet(":/qss/Qss/SortMenu2x.qss");
    // Makes sure the two sheets were loaded and differ; two empty strings would let the
    // comparisons below pass for nothing.
    QVERIFY(plain.contains("height: 30px") && large.contains("height: 50px"));
    QVERIFY(large.contains("icon_tick_2x.png"));
    // The order moves between the sheets in both directions, so the large one must also be given
    // up again. 0 and negative scales count as small.
    const QList<QPair<double, QString>> sheets = {{1.5, plain}, {1.75, large}, {1.0, plain},
                                                  {0.0, plain}, {-1.0, plain}, {2.0, large}};
    for (const auto& [scale, sheet] : sheets) {
      menu.setDpiScale(scale);
      QCOMPARE(menu.styleSheet(), sheet);
    }
    menu.setDpiScale(1.75);
    QCOMPARE(menu.font().pixelSize(), 20);
    QVERIFY(!QPixmap(":/common/Common/icon_tick_2x.png").isNull());
  }
};

KIT_TEST_MAIN(SortMenuTest)
#include "sort_menu_qtest.moc"
