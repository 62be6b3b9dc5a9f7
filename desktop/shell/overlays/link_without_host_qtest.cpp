// Settings without the installer's host: neither the download popup nor the guide copies a link
// that names no host, nor says it copied one; a box says the address is not set.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "desktop/foundation/settings_store.h"
#include "desktop/shell/overlays/app_down_widget.h"
#include "desktop/shell/overlays/mask_host.h"
#include "desktop/shell/overlays/mask_widget.h"
#include "desktop/shell/overlays/overlays_test_support.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/sdragable_shadow_widget.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/widget_kit.h"

namespace {
// Stands in for the main window in both roles MaskWidget needs, so the guide test passes the same
// object as parent and as host. Changes to the resize grips are dropped because nothing here
// checks them.
class PlainMain : public QWidget, public MaskHost {
 public:
  PlainMain() { resize(1000, 700); }
  void setResizeBorder(int, int, int, int) override {}
  QPoint appDownButtonPos() const override { return QPoint(800, 15); }
  QRect pcBackupEntryRect() const override { return QRect(0, 120, 200, 90); }
  QRect mobileBackupEntryRect() const override { return QRect(0, 215, 200, 70); }
  QRect safeboxEntryRect() const override { return QRect(0, 290, 200, 40); }
  QRect shareEntryRect() const override { return QRect(0, 335, 200, 40); }
};

const QString kBefore = QStringLiteral("what the person had copied");
const QString kNotSet = QStringLiteral("网页地址未设置，无法复制链接。");
}  // namespace

class LinkWithoutHostTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;
  // Declared before `m_kit`, which takes its address. Members are destroyed in reverse order, so
  // the settings outlive the kit.
  SettingsStore m_config;
  WidgetKit m_kit{&m_config};

 private slots:
  void initTestCase() {
    // The settings name no download host, as a run that sets none.
    const QString path = m_dir.filePath("settings.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{}");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // Set before `m_config.init()` and before a test builds its widget. MaskWidget works out its
    // installer link once, in its constructor, so a path set later would not change that link.
    qputenv("BREVANE_SETTINGS", QFile::encodeName(path));
    m_config.init(m_dir.path());
    initWidgetKit();
  }

  void popupCopiesNothingAndSaysSo() {
    SDragableShadowWidget main;
    main.resize(900, 600);
    FakeTitle title;
    title.setParent(&main);
    auto* popup = new AppDownWidget(&title, &main);
    main.show();
    popup->show();
    // Confirms the starting condition, so that the unchanged clipboard below is a result of the
    // missing host.
    QVERIFY(popup->installerLink().isEmpty());
    MessageBoxResponder boxes;
    // A known text tells an untouched clipboard from one overwritten with an empty link.
    QGuiApplication::clipboard()->setText(kBefore);
    QTest::mouseClick(popup->copyButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), kBefore);
    QCOMPARE(popup->feedbackLabel()->text(), QString());
    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(boxes.calls().first().text, kNotSet);
  }

  void guideCopiesNothingAndSaysSo() {
    m_config.isfirstuse = true;
    PlainMain main;
    auto* mask = new MaskWidget(&main, &main, &m_config);
    main.show();
    // `myShow()` does not place the overlay, so the test does: 998 x 698 at (1, 1) in this 1000 x
    // 700 window. The card's position is worked out from that width.
    mask->setGeometry(main.rect().adjusted(1, 1, -1, -1));
    mask->myShow();
    QVERIFY(mask->copyButton()->isVisible());
    MessageBoxResponder boxes;
    QGuiApplication::clipboard()->setText(kBefore);
    QTest::mouseClick(mask->copyButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), kBefore);
    // `onCopyLink()` returns before it shows the notice when the copy is refused.
    QVERIFY(!mask->copiedNotice()->isVisible());
    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(boxes.calls().first().text, kNotSet);
  }
};

QTEST_MAIN(LinkWithoutHostTest)
#include "link_without_host_qtest.moc"
