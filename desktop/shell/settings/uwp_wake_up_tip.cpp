/*
 * Builds a dimming overlay over the main window with a card of two pages, one visible at a time.
 * The first button swaps the pages; the second writes the marker file and hides the overlay. The
 * layouts are built at scale 1 and their sizes recorded once in the constructor, and every later
 * scaling starts from those records. Showing through `showUwpTipWidget` takes the window's resize
 * border away and `myHide` puts it back, so the two belong together.
 */
#include "desktop/shell/settings/uwp_wake_up_tip.h"

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "desktop/foundation/product_folder.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/widgets/my_relay_singleton.h"
#include "desktop/widgets/switch_button.h"

namespace {

// Holds no width or height, so `ChangeDpi` can resize the buttons without touching their style.
const char kButtonStyle[] =
    "QPushButton{color:#414141; background-color:#DDDDDD; border:none; padding:-2px;}"
    "QPushButton:hover{border:1px solid #EBB973;}"
    "QPushButton:pressed{background-color:#B5B5B5;}";

}  // namespace

UwpWakeUpTip::UwpWakeUpTip(SettingsHost* host, SetWidget* settings, SettingsStore* config)
    : QWidget(host->mainWindow()), m_host(host), m_config(config) {
  m_card = new QWidget(this);
  m_card->setObjectName(QStringLiteral("backwidget"));
  // The selector names this one object, so the rounding and the white background do not spread to
  // the pages, labels and buttons inside the card.
  m_card->setStyleSheet(
      QStringLiteral("QWidget#backwidget{border-radius: 40px; background-color: white;}"));
  m_card->setAttribute(Qt::WA_StyledBackground);
  m_card->setFixedSize(450, 300);
  auto* column = new QVBoxLayout(m_card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildPage1());
  column->addWidget(buildPage2());
  column->addStretch();
  m_page2->hide();
  for (QWidget* page : {m_page1, m_page2}) {
    // Must run while the layouts still have their built values. Recording after a `ChangeDpi`
    // would take scaled sizes as the base and scale them a second time.
    recordSpacing(page->layout());
    // Dark text on the white card: the main window's light label colour would vanish on it.
    page->setStyleSheet(QStringLiteral("QLabel{color:#333333;}"));
  }
  auto* center = new QVBoxLayout(this);
  center->addWidget(m_card, 0, Qt::AlignCenter);
  // An explicit hide keeps the overlay from appearing together with the main window, which
  // otherwise shows its children along with itself.
  hide();
  connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
          &UwpWakeUpTip::ChangeDpi);
  connect(m_switch, &SwitchButton::statusChanged, settings, &SetWidget::OnUwpStateChangedSlot,
          Qt::QueuedConnection);
}

// The list a label joins decides its weight in `ChangeDpi`. No font is set here, so a label made
// without this helper would be left out of the scaling.
QLabel* UwpWakeUpTip::text(QWidget* parent, const QString& content, bool bold) {
  auto* label = new QLabel(content, parent);
  (bold ? m_boldTexts : m_texts) << label;
  return label;
}

QPushButton* UwpWakeUpTip::button(QWidget* parent) {
  auto* b = new QPushButton(tr("我知道了"), parent);
  b->setFont(QFont(QStringLiteral("微软雅黑"), 12, 57));
  b->setStyleSheet(QString::fromLatin1(kButtonStyle));
  b->setFixedSize(120, 40);
  return b;
}

// The side margins leave 450 - 80 = 370 pixels for text. Labels do not wrap by themselves, so the
// long sentence is split by hand into two labels with a gap of 5 between them.
QWidget* UwpWakeUpTip::buildPage1() {
  m_page1 = new QWidget(m_card);
  auto* layout = new QVBoxLayout(m_page1);
  layout->setContentsMargins(40, 40, 40, 20);
  layout->setSpacing(0);
  layout->addWidget(text(m_page1, tr("更好的体验，更优的服务"), true), 0, Qt::AlignHCenter);
  layout->addSpacing(60);
  layout->addWidget(text(m_page1, tr("Orlume给您7X24小时的随时待命体验，为了降低唤醒给您"), false),
                    0, Qt::AlignHCenter);
  layout->addSpacing(5);
  layout->addWidget(text(m_page1, tr("带来的困扰，建议根据您的使用习惯手动关闭显示器"), false), 0,
                    Qt::AlignHCenter);
  layout->addSpacing(60);
  m_btn0 = button(m_page1);
  connect(m_btn0, &QPushButton::clicked, this, &UwpWakeUpTip::onBtn0Clicked);
  layout->addWidget(m_btn0, 0, Qt::AlignHCenter);
  layout->addStretch();
  return m_page1;
}

QWidget* UwpWakeUpTip::buildPage2() {
  m_page2 = new QWidget(m_card);
  auto* layout = new QVBoxLayout(m_page2);
  layout->setContentsMargins(20, 30, 20, 20);
  layout->setSpacing(0);
  layout->addWidget(text(m_page2, tr("更多的选择，让您更随心"), true));
  layout->addSpacing(20);
  layout->addWidget(
      text(m_page2, tr("低功耗唤醒功能可以让您随时随地访问Orlume远程服务器，"), false));
  layout->addWidget(text(m_page2, tr("如果您希望只在电脑开机期间访问，我们也提供了关闭"), false));
  layout->addWidget(text(m_page2, tr("低功耗唤醒功能的选择"), false));
  layout->addSpacing(10);
  auto* option = new QHBoxLayout;
  option->setSpacing(20);
  // This column sits two layouts deep, which is why `recordSpacing` has to follow nested layouts
  // to reach its left margin of 20.
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(20, 0, 0, 0);
  texts->addWidget(text(m_page2, tr("低功耗唤醒功能"), true));
  texts->addWidget(text(m_page2, tr("关闭后无法在系统睡眠时访问服务器"), false));
  option->addLayout(texts);
  m_switch = new SwitchButton(m_config, m_page2);
  m_switch->setFocusPolicy(Qt::NoFocus);
  // Set before the constructor connects `statusChanged`, so the starting state is not reported to
  // the settings panel as a user's change.
  m_switch->setChecked(true);
  option->addWidget(m_switch);
  option->addStretch();
  layout->addLayout(option);
  layout->addSpacing(10);
  layout->addWidget(text(m_page2, tr("您可以随时从设置里进行修改"), false));
  layout->addSpacing(30);
  m_btn1 = button(m_page2);
  connect(m_btn1, &QPushButton::clicked, this, &UwpWakeUpTip::onBtn1Clicked);
  layout->addWidget(m_btn1, 0, Qt::AlignHCenter);
  layout->addStretch();
  return m_page2;
}

void UwpWakeUpTip::showUwpTipWidget() {
  m_host->setResizeBorder(0, 0, 0, 0);
  QWidget* main = m_host->mainWindow();
  // Leaves a one-pixel rim of the main window uncovered: an 800 by 600 window gives an overlay of
  // 798 by 598 at (1, 1). The size is taken at this call.
  setGeometry(main->rect().adjusted(1, 1, -1, -1));
  myShow();
}

// Walks the layout tree and keys the base values by layout and item pointers, so the recorded
// layouts and gaps must stay in place as long as the overlay lives. Only spacers with a fixed
// vertical policy are kept: those come from `addSpacing`, while stretches have another policy and
// go on filling the free room.
void UwpWakeUpTip::recordSpacing(QLayout* layout) {
  m_baseMargins.insert(layout, layout->contentsMargins());
  m_baseSpacing.insert(layout, layout->spacing());
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QLayout* inner = item->layout()) {
      recordSpacing(inner);
    } else if (QSpacerItem* gap = item->spacerItem();
               gap != nullptr && gap->sizePolicy().verticalPolicy() == QSizePolicy::Fixed) {
      m_baseGaps.insert(item, gap->sizeHint().height());
    }
  }
}

// Computes from the recorded base and truncates, so repeated changes do not add up rounding
// losses. At scale 1.25 a margin of 30 becomes 37, a gap of 5 becomes 6 and one of 60 becomes 75.
void UwpWakeUpTip::scaleSpacing(double s) {
  auto scaled = [s](int v) { return static_cast<int>(v * s); };
  for (auto it = m_baseMargins.cbegin(); it != m_baseMargins.cend(); ++it) {
    const QMargins& m = it.value();
    it.key()->setContentsMargins(scaled(m.left()), scaled(m.top()), scaled(m.right()),
                                 scaled(m.bottom()));
    // A layout can report -1 when it has no spacing to give; such a value is left alone.
    if (const int spacing = m_baseSpacing.value(it.key()); spacing >= 0) {
      it.key()->setSpacing(scaled(spacing));
    }
  }
  for (auto it = m_baseGaps.cbegin(); it != m_baseGaps.cend(); ++it) {
    it.key()->spacerItem()->changeSize(0, scaled(it.value()), QSizePolicy::Minimum,
                                       QSizePolicy::Fixed);
  }
  // Changing a spacer's size does not make its layout recalculate, so each one is told to drop its
  // cached sizes.
  for (QLayout* layout : m_baseMargins.keys()) layout->invalidate();
}

// Runs on every scale signal, also while hidden, and before each show. At 1.25 the card becomes
// 562 by 375 and the buttons 150 by 50.
void UwpWakeUpTip::ChangeDpi() {
  const double s = m_config->dpiscale;
  m_card->setFixedSize(static_cast<int>(450 * s), static_cast<int>(300 * s));
  scaleSpacing(s);
  for (QPushButton* b : {m_btn0, m_btn1}) {
    b->setFixedSize(static_cast<int>(120 * s), static_cast<int>(40 * s));
  }
  m_switch->setDpiScale(s);
  for (QLabel* l : m_boldTexts) l->setFont(dpiFont(s, 75));
  for (QLabel* l : m_texts) l->setFont(dpiFont(s, 57));
}

// Scales first because the labels get their fonts only in `ChangeDpi`. `raise` then puts the
// overlay above the main window's other children.
void UwpWakeUpTip::myShow() {
  ChangeDpi();
  show();
  raise();
  update();
}

void UwpWakeUpTip::myHide() {
  hide();
  m_host->setResizeBorder(1, 1, 1, 1);
}

void UwpWakeUpTip::onBtn0Clicked() {
  // A hidden page takes no room in the card's column, so page 2 moves up to the top of the card.
  m_page1->hide();
  m_page2->show();
}

// Empty when there is no product folder, so that no path at the root of the file system is built;
// the caller then skips the marker.
QString UwpWakeUpTip::markerPath() {
  const QString folder = productFolder();
  return folder.isEmpty() ? QString() : folder + QStringLiteral("/ranuwptip");
}

void UwpWakeUpTip::onBtn1Clicked() {
  // A marker that cannot be written is ignored; the overlay hides all the same.
  const QString path = markerPath();
  if (!path.isEmpty()) {
    QFile marker(path);
    // ReadWrite creates the file when it is missing and keeps the content of an existing one.
    // Nothing is written into it: its presence is the whole message, and its permissions are
    // narrowed to its owner.
    if (marker.open(QIODevice::ReadWrite)) {
      marker.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
      marker.close();
    }
  }
  myHide();
}

void UwpWakeUpTip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipRect(rect());
  painter.setPen(Qt::NoPen);
  // An alpha of 0x50 is 80 of 255, about 31 percent, so the window stays visible but dimmed. The
  // card is a child widget and is painted on top of this.
  painter.setBrush(QColor(0x05, 0x05, 0x05, 0x50));
  painter.drawRect(rect());
}
