// The title bar: the search field's filter, placeholders and search signal, the account texts
// and picture, double clicks, the red dot, the maximise look, the history buttons, clicks during
// a listing, the two pop-ups and the sizes per DPI scale.
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "desktop/shell/chrome/chrome_test_support.h"
#include "desktop/shell/chrome/title_widget.h"
#include "desktop/shell/overlays/app_down_widget.h"
#include "desktop/shell/overlays/user_msg_popup.h"
#include "desktop/widgets/spush_button.h"

namespace {

// Renders the widget itself rather than the screen. The common pixel format lets two grabs be
// compared by their pixels alone.
QImage shown(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// How `button` looks with only the picture `name`: a button drawn at the same place over the
// same background.
QImage lookOf(SPushButton* button, const QString& name) {
  // Lives only for this call: the picture is taken before the destructor removes the button from
  // the parent again.
  SPushButton reference(button->parentWidget());
  reference.setNormalPixmap(":/title/Title/" + name + ".png");
  reference.move(button->pos());
  reference.show();
  return shown(&reference);
}

}  // namespace

// Each test gets a fresh ChromeWorld and a bar inside its window. Most tests set the place on the
// host, call a handler or send input, and then read the bar through its accessors.
class TitleWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void typedCharactersAreFiltered();
  void returnSearchesOrOnlyRefocuses();
  void placeholderPerFileKind_data();
  void placeholderPerFileKind();
  void placeholderPerPlace_data();
  void placeholderPerPlace();
  void focusEmptiesAndRestoresThePlaceholder();
  void offlineNames();
  void longNamesElidedWithFullToolTip();
  void avatarLoadsOncePerPath();
  void doubleClicks_data();
  void doubleClicks();
  void redDotAndSettingsClicks();
  void maximiseLook();
  void historyButtons();
  void clicksDuringAListing();
  void avatarOpensTheUserMenu();
  void downloadButtonOpensItsPopup();
  void signOutEntryEmitsUnBind();
  void signalsInDeclaredOrder();
  void sizesPerScale_data();
  void sizesPerScale();

 private:
  // Sets what the bar reads back from its host. In `work` 0 is a category, 1 the share, 2 the
  // safebox and 3 the PC backups; `type` is the file kind, 0 to 4 having search texts of their
  // own.
  void place(const QString& path, int work, int type) {
    m_world->host.place.setLocation(path, path, work, type);
  }

  // Declared before the bar so that it is also destroyed after it.
  std::unique_ptr<ChromeWorld> m_world;
  std::unique_ptr<TitleWidget> m_bar;
};

void TitleWidgetTest::init() {
  m_world = std::make_unique<ChromeWorld>();
  // Workers started by the avatar find no server here and end at once.
  m_world->config.m_httpConf.host = "127.0.0.1";
  m_world->config.m_httpConf.port = "1";
  m_bar = std::make_unique<TitleWidget>(&m_world->host, &m_world->config, &m_world->errors,
                                        &m_world->host.window);
  // Sets the bar's height, which the geometry on the next line reads back; the two cannot be
  // swapped.
  m_bar->setDpiScale(1.0);
  m_bar->setGeometry(0, 0, 1000, m_bar->height());
  m_world->host.window.show();
  // Without an active window the search field would not gain focus, and the focus tests would fail
  // for the wrong reason.
  QVERIFY(QTest::qWaitForWindowActive(&m_world->host.window));
}

void TitleWidgetTest::cleanup() {
  // The bar goes first. It is a child of the world's window, which would delete it too, and the
  // pointer here would then delete it a second time.
  m_bar.reset();
  m_world.reset();
}

void TitleWidgetTest::typedCharactersAreFiltered() {
  QLineEdit* edit = m_bar->searchEdit();
  edit->setFocus();
  // Only the four letters survive; the space and the nine refused signs between them are swallowed
  // one key at a time.
  QTest::keyClicks(edit, "a/b c\\:*?\"<>|d");
  QCOMPARE(edit->text(), QString("abcd"));
  QApplication::clipboard()->setText("x/y z");
  // Pasting is not filtered, so the slash and the space are appended to "abcd" unchanged.
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(edit->text(), QString("abcdx/y z"));
  QCOMPARE(edit->maxLength(), 256);
}

void TitleWidgetTest::returnSearchesOrOnlyRefocuses() {
  // The share's number, 1, comes back below as the signal's third argument.
  place("share/A/", 1, 5);
  QSignalSpy searches(m_bar.get(), &TitleWidget::searchChanged);
  QLineEdit* edit = m_bar->searchEdit();
  edit->setFocus();
  // Return in an empty field must not start a search.
  QTest::keyClick(edit, Qt::Key_Return);
  QCOMPARE(searches.size(), 0);
  // Moves the focus off the field first, so that the check after the slot proves the slot brought
  // it back.
  m_bar->setFocus();
  m_bar->onSearchReturn();
  QVERIFY(edit->hasFocus());
  QTest::keyClicks(edit, "holiday");
  QTest::keyClick(edit, Qt::Key_Return);
  QCOMPARE(searches.size(), 1);
  // The typed text travels in the path argument and the shown path stays empty.
  QCOMPARE(searches.first().mid(0, 3), (QVariantList{"holiday", "", 1}));
  QCOMPARE(qvariant_cast<PathChangedReason>(searches.first().at(3)), PathChangedReason::kSearch);
  // The field still holds "holiday" after the first search, so the button searches for it again.
  QTest::mouseClick(m_bar->searchButton(), Qt::LeftButton);
  QCOMPARE(searches.size(), 2);
}

void TitleWidgetTest::placeholderPerFileKind_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("text");
  QTest::newRow("mobile") << 0 << "搜索移动端备份";
  QTest::newRow("documents") << 1 << "搜索文档文件";
  QTest::newRow("pictures") << 2 << "搜索图片文件";
  QTest::newRow("audio") << 3 << "搜索音乐文件";
  QTest::newRow("video") << 4 << "搜索视频文件";
  // Kind 5 has no text of its own, so the pictures text that the test sets beforehand has to stay.
  QTest::newRow("share keeps the last") << 5 << "搜索图片文件";
}

void TitleWidgetTest::placeholderPerFileKind() {
  QFETCH(int, kind);
  QFETCH(QString, text);
  // Starts from the pictures text, a hidden field and leftover typing, so each of the three checks
  // at the end can fail if the handler skips its part.
  place("backup/", 0, 2);
  m_bar->fileTypeChanged("pic");
  m_bar->searchFrame()->hide();
  m_bar->searchEdit()->setText("old");
  place("backup/", 0, kind);
  // The argument is arbitrary because the bar takes the kind from the host.
  m_bar->fileTypeChanged("x");
  QCOMPARE(m_bar->searchEdit()->placeholderText(), text);
  QVERIFY(!m_bar->searchFrame()->isHidden());
  QVERIFY(m_bar->searchEdit()->text().isEmpty());
}

void TitleWidgetTest::placeholderPerPlace_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<int>("work");
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("frameShown");
  QTest::newRow("category") << "backup/" << 0 << 3 << "搜索音乐文件" << true;
  QTest::newRow("mobile") << "backup/M1/" << 0 << 0 << "搜索移动端备份" << true;
  // In rows where the field is hidden, "before" means that the placeholder was not touched.
  QTest::newRow("share") << "share/" << 1 << 5 << "before" << false;
  QTest::newRow("safebox") << "safebox/" << 2 << 6 << "before" << false;
  QTest::newRow("pc backups") << "backup/U1/" << 3 << 7 << "搜索" << true;
  // Differs from the row above only in the path; work station and kind are the same, so the prefix
  // alone hides the field.
  QTest::newRow("pc safebox") << "safebox/U1/" << 3 << 7 << "before" << false;
}

void TitleWidgetTest::placeholderPerPlace() {
  QFETCH(QString, path);
  QFETCH(int, work);
  QFETCH(int, kind);
  QFETCH(QString, text);
  QFETCH(bool, frameShown);
  // A marker that no handler sets, which makes an untouched placeholder recognisable.
  m_bar->searchEdit()->setPlaceholderText("before");
  m_bar->searchEdit()->setText("typed");
  // Must come before the handler, which asks the host for the work station and ignores the one it
  // is passed.
  place(path, work, kind);
  m_bar->handlePathChanged(path, path, workStationOf(work), PathChangedReason::kArea);
  QCOMPARE(m_bar->searchEdit()->placeholderText(), text);
  QCOMPARE(!m_bar->searchFrame()->isHidden(), frameShown);
  QVERIFY(m_bar->searchEdit()->text().isEmpty());
}

void TitleWidgetTest::focusEmptiesAndRestoresThePlaceholder() {
  place("backup/", 0, 4);
  m_bar->fileTypeChanged("video");
  // The focus event is delivered within the call, so the empty placeholder can be checked right
  // away.
  m_bar->searchEdit()->setFocus();
  QVERIFY(m_bar->searchEdit()->placeholderText().isEmpty());
  // Losing the focus brings back the text for kind 4, the kind the host still reports.
  m_bar->searchEdit()->clearFocus();
  QCOMPARE(m_bar->searchEdit()->placeholderText(), QString("搜索视频文件"));
}

void TitleWidgetTest::offlineNames() {
  // Offline the names are set directly without any worker, so the checks need no waiting.
  m_bar->refreshUserInfo(false);
  QCOMPARE(m_bar->userNameLabel()->text(), QString("离线"));
  QCOMPARE(m_bar->popup()->userNameLabel()->text(), QString("离线"));
  QCOMPARE(m_bar->popup()->hostNameLabel()->text(), QString("离线"));
}

void TitleWidgetTest::longNamesElidedWithFullToolTip() {
  // Seven characters four times over make 28, far too many for the 100-pixel label at scale 1.0.
  const QString name = QString("很长的账号名字").repeated(4);
  m_bar->loadNameOver(name);
  m_bar->loadHostNameOver("书房的台式机书房的台式机书房的台式机");
  for (QLabel* label : {m_bar->userNameLabel(), m_bar->popup()->userNameLabel()}) {
    // U+2026 is the single ellipsis character that Qt puts where it cuts a text.
    QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(label->text()));
    QCOMPARE(label->toolTip(), name);
  }
  QVERIFY(m_bar->popup()->hostNameLabel()->text().endsWith(QChar(0x2026)));
  // A later short name must replace the cut one and appear whole.
  m_bar->loadNameOver("Ann");
  QCOMPARE(m_bar->userNameLabel()->text(), QString("Ann"));
}

// The server names the avatar in its wire form; a path already shown, or a file that does not
// load, changes nothing.
void TitleWidgetTest::avatarLoadsOncePerPath() {
  QTemporaryDir dir;
  // An unusual size, so that the pixmap's size alone tells which picture a label holds.
  QImage image(7, 5, QImage::Format_RGB32);
  image.fill(Qt::red);
  QVERIFY(image.save(dir.filePath("12_a.png")));
  // Turns the path into the backslash form the server sends; the bar has to store it with slashes
  // again.
  const QString wire = QString(dir.filePath("12_a.png")).replace('/', '\\');
  m_bar->loadPicOver(wire);
  QCOMPARE(m_bar->shownAvatarPath(), dir.filePath("12_a.png"));
  QCOMPARE(m_bar->avatarLabel()->pixmap()->size(), QSize(7, 5));
  QCOMPARE(m_bar->popup()->avatarLabel()->pixmap()->size(), QSize(7, 5));
  image.fill(Qt::blue);
  // Puts a 9 by 9 picture under the same path. The labels staying at 7 by 5 shows that a known
  // path is not read again.
  image.scaled(9, 9).save(dir.filePath("12_a.png"));
  m_bar->loadPicOver(wire);
  QCOMPARE(m_bar->avatarLabel()->pixmap()->size(), QSize(7, 5));
  // Creates an empty file, which exists but cannot be decoded as an image.
  QFile(dir.filePath("junk.png")).open(QIODevice::WriteOnly);
  m_bar->loadPicOver(dir.filePath("junk.png"));
  // The failed path is remembered although the picture on show is still the earlier one.
  QCOMPARE(m_bar->shownAvatarPath(), dir.filePath("junk.png"));
  QCOMPARE(m_bar->avatarLabel()->pixmap()->size(), QSize(7, 5));
}

void TitleWidgetTest::doubleClicks_data() {
  QTest::addColumn<QString>("where");
  QTest::addColumn<int>("button");
  // The expected number of onMaximum signals, 0 or 1.
  QTest::addColumn<int>("maximise");
  QTest::newRow("left on empty bar") << "empty" << int(Qt::LeftButton) << 1;
  QTest::newRow("left on avatar") << "avatar" << int(Qt::LeftButton) << 0;
  QTest::newRow("right on empty bar") << "empty" << int(Qt::RightButton) << 0;
}

void TitleWidgetTest::doubleClicks() {
  QFETCH(QString, where);
  QFETCH(int, button);
  QFETCH(int, maximise);
  QSignalSpy spy(m_bar.get(), &TitleWidget::onMaximum);
  // The empty spot lies 40 pixels left of the avatar, near the top edge.
  const QPoint at = where == "avatar" ? m_bar->avatarLabel()->geometry().center()
                                      : QPoint(m_bar->avatarLabel()->x() - 40, 10);
  // The events go straight to the bar, not to the label under that point. The avatar's filter is
  // not involved, so the bar has to decide by position.
  QTest::mouseDClick(m_bar.get(), Qt::MouseButton(button), Qt::NoModifier, at);
  QCOMPARE(spy.size(), maximise);
}

void TitleWidgetTest::redDotAndSettingsClicks() {
  SPushButton* settings = m_bar->settingsButton();
  // Makes sure the two pictures differ when drawn; otherwise the comparisons below would pass
  // whichever one was shown.
  QVERIFY(lookOf(settings, "set") != lookOf(settings, "set2"));
  m_bar->setRedDot(true);
  QCOMPARE(shown(settings), lookOf(settings, "set2"));
  m_bar->settingsButton()->click();
  // With the dot on, a click first puts the tray icon back and then toggles the panel; the list
  // checks that order as well.
  QCOMPARE(m_world->host.calls, (QStringList{"setTrayIcon :/appIcon.ico", "toggleSettingsPanel"}));
  QVERIFY(!m_bar->redDotShown());
  QCOMPARE(shown(settings), lookOf(settings, "set"));
  // Forget the first click, so that the second one is judged alone.
  m_world->host.calls.clear();
  QTest::mouseClick(settings, Qt::LeftButton);
  // With the dot already gone the tray icon is left as it is.
  QCOMPARE(m_world->host.calls, QStringList{"toggleSettingsPanel"});
}

void TitleWidgetTest::maximiseLook() {
  // As with the red dot, the looks compared below are only worth comparing if the two pictures
  // differ.
  QVERIFY(lookOf(m_bar->maximizeButton(), "max") != lookOf(m_bar->maximizeButton(), "max2"));
  m_bar->onMaximized(true);
  QCOMPARE(m_bar->maximizeButton()->toolTip(), QString("向下还原"));
  QCOMPARE(shown(m_bar->maximizeButton()), lookOf(m_bar->maximizeButton(), "max2"));
  // Going back must restore both the tool tip and the picture, not just one of them.
  m_bar->onMaximized(false);
  QCOMPARE(m_bar->maximizeButton()->toolTip(), QString("最大化"));
  QCOMPARE(shown(m_bar->maximizeButton()), lookOf(m_bar->maximizeButton(), "max"));
}

void TitleWidgetTest::historyButtons() {
  // A new bar has no history, so both buttons start disabled until enableUndo and enableRedo say
  // otherwise.
  QVERIFY(!m_bar->backButton()->isEnabled());
  QVERIFY(!m_bar->forwardButton()->isEnabled());
  QVERIFY(m_bar->backLookAlike()->isHidden());
  m_bar->enableUndo(true);
  QSignalSpy undo(m_bar.get(), &TitleWidget::onUndo);
  QSignalSpy redo(m_bar.get(), &TitleWidget::onRedo);
  QTest::mouseClick(m_bar->backButton(), Qt::LeftButton);
  QTest::mouseClick(m_bar->forwardButton(), Qt::LeftButton);  // still disabled
  QCOMPARE(undo.size(), 1);
  QCOMPARE(redo.size(), 0);
  // Swaps the real buttons for disabled look-alikes at the same time, so the strip does not lose
  // its arrows.
  m_bar->onShowUndoRedo(false);
  QVERIFY(m_bar->backButton()->isHidden() && m_bar->forwardButton()->isHidden());
  QVERIFY(!m_bar->backLookAlike()->isHidden() && !m_bar->forwardLookAlike()->isHidden());
  QVERIFY(!m_bar->backLookAlike()->isEnabled());
  QCOMPARE(shown(m_bar->backLookAlike()), lookOf(m_bar->backLookAlike(), "left_d"));
  // Guards the line above: had "left" and "left_d" looked the same, that check would prove
  // nothing.
  QVERIFY(shown(m_bar->backLookAlike()) != lookOf(m_bar->backLookAlike(), "left"));
  m_bar->onShowUndoRedo(true);
  QVERIFY(!m_bar->backButton()->isHidden() && m_bar->backLookAlike()->isHidden());
}

// The main window swallows releases on the history, refresh and search buttons while the
// visible list loads; Return in the field still searches.
void TitleWidgetTest::clicksDuringAListing() {
  // Disabled buttons would be silent anyway, so both are enabled to leave the loading state as the
  // only cause.
  m_bar->enableUndo(true);
  m_bar->enableRedo(true);
  m_world->host.window.loading = true;
  QSignalSpy undo(m_bar.get(), &TitleWidget::onUndo);
  QSignalSpy redo(m_bar.get(), &TitleWidget::onRedo);
  QSignalSpy refresh(m_bar.get(), &TitleWidget::onRefresh);
  QSignalSpy searches(m_bar.get(), &TitleWidget::searchChanged);
  // An empty field would keep the search button silent regardless of the loading.
  m_bar->searchEdit()->setText("x");
  for (SPushButton* b :
       {m_bar->backButton(), m_bar->forwardButton(), m_bar->refreshButton(), m_bar->searchButton()})
    QTest::mouseClick(b, Qt::LeftButton);
  // Counts cannot be negative, so a sum of 0 means that none of the four signals was emitted.
  QCOMPARE(undo.size() + redo.size() + refresh.size() + searches.size(), 0);
  m_bar->searchEdit()->setFocus();
  // A key press is no mouse release, so the window lets it through.
  QTest::keyClick(m_bar->searchEdit(), Qt::Key_Return);
  QCOMPARE(searches.size(), 1);
  m_world->host.window.loading = false;
  // The same kind of click works once loading ends, which ties the earlier silence to the loading
  // flag.
  QTest::mouseClick(m_bar->refreshButton(), Qt::LeftButton);
  QCOMPARE(refresh.size(), 1);
}

void TitleWidgetTest::avatarOpensTheUserMenu() {
  QLabel* avatar = m_bar->avatarLabel();
  // Sends a press and a release; the filter takes both, and the release sets the hover flag and
  // opens the menu.
  QTest::mouseClick(avatar, Qt::LeftButton);
  QVERIFY(m_bar->isAvatarHovered());
  QTRY_VERIFY(m_bar->popup()->isVisible());
  // The menu hangs from the bar's lower edge, 10 pixels left of the avatar.
  QCOMPARE(m_bar->popup()->pos(), m_bar->mapToGlobal(QPoint(avatar->x() - 10, m_bar->height())));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(avatar, &leave);
  // Right after the leave the flag must still be set; only the timer clears it.
  QVERIFY(m_bar->isAvatarHovered());
  // The 20 seconds are an upper limit; the wait ends as soon as the flag drops.
  QTRY_VERIFY_WITH_TIMEOUT(!m_bar->isAvatarHovered(), 20000);
}

void TitleWidgetTest::downloadButtonOpensItsPopup() {
  // A scale other than 1.0 shows that the popup's offset grows with it: 120 times 2.0 gives the
  // 240 below.
  m_bar->setDpiScale(2.0);
  SPushButton* button = m_bar->appDownButton();
  QSignalSpy nothing(button, &SPushButton::clicked);
  QTest::mouseClick(button, Qt::LeftButton);
  QCOMPARE(nothing.size(), 0);  // the filter takes press and release
  QVERIFY(m_bar->isDownloadHovered());
  QTRY_VERIFY(m_bar->downloadPopup()->isVisible());
  QCOMPARE(m_bar->downloadPopup()->pos(),
           m_bar->mapToGlobal(QPoint(button->x() - 240, m_bar->height())));
  // This position is relative to the main window, whereas the popup's own is global.
  QCOMPARE(m_bar->appDownButtonPos(), button->mapTo(&m_world->host.window, QPoint(0, 0)));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  QTRY_VERIFY_WITH_TIMEOUT(!m_bar->isDownloadHovered(), 20000);
}

void TitleWidgetTest::signOutEntryEmitsUnBind() {
  QSignalSpy unbind(m_bar.get(), &TitleWidget::onUnBind);
  // Opens the menu without a mouse. The avatar worker this starts finds no server and does not
  // affect the result.
  m_bar->onPopup();
  m_bar->popup()->quitButton()->click();
  QCOMPARE(unbind.size(), 1);
  // Choosing the entry must also close the menu.
  QVERIFY(!m_bar->popup()->isVisible());
}

void TitleWidgetTest::signalsInDeclaredOrder() {
  const QMetaObject* meta = m_bar->metaObject();
  QStringList names;
  // Starting at methodOffset leaves out the signals inherited from QWidget and QObject.
  for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
    if (meta->method(i).methodType() == QMetaMethod::Signal)
      names << QString::fromLatin1(meta->method(i).name());
  // The list is exact: adding, renaming or reordering a signal in the class fails here until the
  // list is changed too.
  QCOMPARE(names, (QStringList{"onUndo", "onRedo", "onRefresh", "searchChanged", "onMinimum",
                               "onMaximum", "onClose", "onUnBind"}));
}

void TitleWidgetTest::sizesPerScale_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<QSize>("navigation");
  QTest::addColumn<int>("history");
  QTest::addColumn<int>("minimise");
  QTest::newRow("1.0") << 1.0 << QSize(57, 26) << 26 << 20;
  // The pictures come in two sizes only, so the buttons stay at 26 and 20 pixels here although the
  // bar, the field and the labels already grow by half.
  QTest::newRow("1.5 keeps the plain pictures") << 1.5 << QSize(57, 26) << 26 << 20;
  QTest::newRow("1.75 takes the _2x pictures") << 1.75 << QSize(114, 52) << 52 << 40;
  QTest::newRow("2.0") << 2.0 << QSize(114, 52) << 52 << 40;
}

void TitleWidgetTest::sizesPerScale() {
  QFETCH(double, scale);
  QFETCH(QSize, navigation);
  QFETCH(int, history);
  QFETCH(int, minimise);
  m_bar->setDpiScale(scale);
  // Fractions are cut off, not rounded: 55 at 1.5 is 82.5 and gives 82, and 30 at 1.75 is 52.5 and
  // gives 52.
  QCOMPARE(m_bar->height(), int(55 * scale));
  QCOMPARE(m_bar->navigationGroup()->size(), navigation);
  QCOMPARE(m_bar->backButton()->size(), QSize(history, history));
  QCOMPARE(m_bar->minimizeButton()->size(), QSize(minimise, minimise));
  QCOMPARE(m_bar->searchFrame()->size(), QSize(int(160 * scale), int(30 * scale)));
  QCOMPARE(m_bar->avatarLabel()->size(), QSize(int(30 * scale), int(30 * scale)));
  QCOMPARE(m_bar->userNameLabel()->size(), QSize(int(100 * scale), int(20 * scale)));
}

// Provides main with a QApplication, which the widgets need, and runs the private slots. The moc
// include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TitleWidgetTest)
#include "title_widget_qtest.moc"
