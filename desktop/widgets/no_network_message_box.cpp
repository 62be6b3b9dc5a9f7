/*
 * Builds a frameless black notice with an icon, one line of text and a close button, and keeps its
 * size in step with the DPI scale. The constructor makes the widgets and the layout once; whatever
 * depends on the scale is set in applyScale(), which runs there and again on each relay signal.
 * Closing only hides the box, so the same object can be shown again.
 */
#include "desktop/widgets/no_network_message_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "desktop/foundation/utilities.h"
#include "desktop/widgets/detail/scaled_size.h"
#include "desktop/widgets/my_relay_singleton.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"

using widgets_detail::scaledSize;

namespace {
const char kIcon[] = ":/login/Login/NoNetwork_2x.png";
}  // namespace

NoNetworkMessageBox::NoNetworkMessageBox(QWidget* parent, SettingsStore* config)
    : QDialog(parent),
      m_config(config),
      m_iconLabel(new QLabel(this)),
      m_textLabel(new QLabel(tr("该软件在联网状态下才能使用"), this)),
      m_closeBtn(new SPushButton(this)),
      m_row(new QHBoxLayout(this)) {
  setWindowFlags(windowFlags() | Qt::Tool | Qt::FramelessWindowHint);
  setWindowOpacity(0.8);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);
  setAutoFillBackground(true);

  // The image is stretched to the label's fixed size, so one file serves every scale.
  m_iconLabel->setScaledContents(true);
  m_iconLabel->setPixmap(QPixmap(kIcon));
  m_textLabel->setStyleSheet("color: rgb(255, 255, 255);");
  m_textLabel->setAlignment(Qt::AlignVCenter);

  auto* closeColumn = new QVBoxLayout;
  closeColumn->setContentsMargins(0, 0, 0, 0);
  closeColumn->addWidget(m_closeBtn);
  // The stretch below the button holds it at the top edge.
  closeColumn->addStretch();
  m_row->addWidget(m_iconLabel);
  m_row->addWidget(m_textLabel);
  m_row->addStretch();
  m_row->addLayout(closeColumn);

  // Must follow the layout code above, since it sizes the widgets and sets the row's margins.
  applyScale(kitScale(m_config));
  connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
          &NoNetworkMessageBox::OnDpiChangeSlot);
  connect(m_closeBtn, &SPushButton::clicked, this, &NoNetworkMessageBox::OnCloseBtnClickedSlot);
}

NoNetworkMessageBox::~NoNetworkMessageBox() = default;

void NoNetworkMessageBox::applyScale(double s) {
  setFixedSize(scaledSize(340, s), scaledSize(100, s));
  m_iconLabel->setFixedSize(scaledSize(60, s), scaledSize(60, s));
  m_textLabel->setFixedSize(scaledSize(200, s), scaledSize(20, s));
  m_textLabel->setFont(dpiFont(s, 57, kitFontFamily()));
  // The double-size images are used from 1.5 upwards, 1.5 included.
  const QString suffix = s >= 1.5 ? "_2x" : "";
  m_closeBtn->setNormalPixmap(":/appupdate/AppUpdate/close" + suffix + ".png");
  m_closeBtn->setHoverPixmap(":/appupdate/AppUpdate/close_h" + suffix + ".png");
  m_closeBtn->setPressedPixmap(":/appupdate/AppUpdate/close_p" + suffix + ".png");
  m_row->setSpacing(scaledSize(25, s));
  m_row->setContentsMargins(scaledSize(20, s), scaledSize(5, s), scaledSize(5, s), 0);
}

void NoNetworkMessageBox::OnDpiChangeSlot() {
  applyScale(kitScale(m_config));
  // Comes after the resize, because centring uses the box's current width and height.
  moveToParentCenter();
}

void NoNetworkMessageBox::OnCloseBtnClickedSlot() { hide(); }

void NoNetworkMessageBox::moveToParentCenter() {
  const QWidget* parent = parentWidget();
  if (!parent) return;
  const QRect area = parent->geometry();
  // Each half is a whole-number division: a parent 801 wide and a box 510 wide give an offset of
  // 400 - 255 = 145.
  move(area.x() + area.width() / 2 - width() / 2, area.y() + area.height() / 2 - height() / 2);
}
