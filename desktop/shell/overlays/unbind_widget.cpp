/*
 * Asks whether to sign out with the data kept or deleted, and leaves the answer in two public
 * flags that the caller reads once the dialog has closed. The constructor builds the widgets once,
 * without sizes; a single slot then gives them sizes, fonts and pixmaps, both at construction and
 * on each DPI change signal. Only the confirm path clears `cancelled`, so every other way of
 * closing counts as a refusal. The background is painted by hand, using the scale that slot stored
 * last.
 */
#include "desktop/shell/overlays/unbind_widget.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "desktop/foundation/utilities.h"
#include "desktop/shell/overlays/overlay_resources.h"
#include "desktop/widgets/my_relay_singleton.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"

namespace {

// One sentence cut by hand into three labels of fixed width. The count must match `m_lines` and
// the loop in buildWidgets().
const char* const kLines[3] = {"你可以选择保留或者是删除VarnekTessaly(服务端)中的所有",
                               "数据，删除后不可恢复，如不删除更换登录账号后依然",
                               "可见所有数据。"};

QCheckBox* choice(const QString& text, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setFocusPolicy(Qt::NoFocus);
  box->setObjectName(QStringLiteral("cbox0"));
  return box;
}

}  // namespace

UnBindWidget::UnBindWidget(QWidget* parent) : SDragableShadowWidget(parent) {
  initOverlayResources();
  // A popup closes on a click outside it; `cancelled` is then still true, so nothing is signed
  // out.
  setWindowFlags(windowFlags() | Qt::Popup);
  setAttribute(Qt::WA_TranslucentBackground);
  setShadowWidth(1);
  setMouseTracking(true);
  // The kit's dark buttons; "确认" is named "0" for its highlighted look.
  setStyleSheet(kitStyleSheet(QStringLiteral(":/qss/Qss/VarnekPC.qss")));
  buildWidgets();
  deleteData = false;
  cancelled = true;
  connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
          &UnBindWidget::OnDpiChangeSlot);
  // Must follow buildWidgets(), since it dereferences the widgets and layouts made there.
  OnDpiChangeSlot();
}

void UnBindWidget::buildWidgets() {
  m_strip = new QWidget(this);
  m_title = new QLabel(tr("VarnekTessaly(服务端)登出"), m_strip);
  m_title->setStyleSheet(QStringLiteral("color:#DFDCE1;"));
  m_close = new SPushButton(m_strip);
  m_close->setFocusPolicy(Qt::NoFocus);
  connect(m_close, &SPushButton::clicked, this, &QWidget::close);
  m_stripLayout = new QHBoxLayout(m_strip);
  m_stripLayout->addWidget(m_title);
  m_stripLayout->addStretch();
  m_stripLayout->addWidget(m_close);

  m_tipIcon = new QLabel(this);
  m_tipIcon->setScaledContents(true);
  m_tipIcon->setPixmap(QPixmap(QStringLiteral(":/common/Common/tip.png")));
  // Layouts made without a parent get their owner when they are added to `m_whole` below.
  m_textColumn = new QVBoxLayout;
  m_textColumn->setSpacing(0);
  for (int i = 0; i < 3; ++i) {
    m_lines[i] = new QLabel(tr(kLines[i]), this);
    m_lines[i]->setStyleSheet(QStringLiteral("color:#DFDCE1;"));
    m_textColumn->addWidget(m_lines[i]);
  }
  m_keep = choice(tr("仅登出，不删除数据"), this);
  m_delete = choice(tr("登出，并删除所有数据"), this);
  m_keep->setChecked(true);
  // Exclusive, so a click on the checked box cannot clear it and one box is always checked;
  // onConfirm() can therefore read `m_keep` alone.
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  group->addButton(m_keep);
  group->addButton(m_delete);
  m_choices = new QVBoxLayout;
  m_choices->addWidget(m_keep);
  m_choices->addWidget(m_delete);
  // This spacer becomes item 3 of the column, after the three lines at 0 to 2. OnDpiChangeSlot()
  // fetches it by that index, so an item inserted before it must change the index there too.
  m_textColumn->addSpacing(10);
  m_textColumn->addLayout(m_choices);
  m_contentRow = new QHBoxLayout;
  m_contentRow->addWidget(m_tipIcon, 0, Qt::AlignTop);
  m_contentRow->addLayout(m_textColumn);

  m_confirm = new QPushButton(tr("确认"), this);
  m_confirm->setObjectName(QStringLiteral("0"));
  m_cancel = new QPushButton(tr("取消"), this);
  connect(m_confirm, &QPushButton::clicked, this, &UnBindWidget::onConfirm);
  connect(m_cancel, &QPushButton::clicked, this, [this] {
    cancelled = true;
    close();
  });
  m_buttonRow = new QHBoxLayout;
  m_buttonRow->addStretch();
  m_buttonRow->addWidget(m_confirm);
  m_buttonRow->addWidget(m_cancel);

  m_whole = new QVBoxLayout(this);
  // The one-pixel margin keeps the children off the border drawn in paintEvent().
  m_whole->setContentsMargins(1, 1, 1, 1);
  m_whole->addWidget(m_strip);
  m_whole->addLayout(m_contentRow);
  m_whole->addLayout(m_buttonRow);
  m_whole->addStretch();
}

void UnBindWidget::onConfirm() {
  // Stays true even when the second question is declined, so a caller must check `cancelled`
  // first.
  deleteData = !m_keep->isChecked();
  if (!deleteData) {
    cancelled = false;
    close();
    return;
  }
  const int answer = SMessageBox::showMessage(
      this, tr("再次确认"), tr("您即将删除所有数据并初始化VarnekTessaly(服务端)"), 1,
      QStringLiteral(":/common/Common/tip.png"), QString());
  // Anything but the confirm button drops the whole sign-out.
  if (answer == 0) cancelled = false;
  close();
}

double UnBindWidget::currentScale() const { return kitScale(kitConfig(this)); }

void UnBindWidget::OnDpiChangeSlot() {
  const double s = currentScale();
  m_scale = s;
  // Truncates: at scale 1.25 a base of 25 gives 31.25, hence 31.
  auto px = [s](int base) { return int(base * s); };
  setFixedSize(px(485), px(220));
  setDragHeight(px(30));
  m_strip->setFixedHeight(px(30));
  m_stripLayout->setSpacing(px(20));
  m_stripLayout->setContentsMargins(px(15), 0, px(15), 0);
  // The title keeps 10 points at every scale, unlike the font computed from `s` below.
  QFont titleFont(kitFontFamily(), 10);
  titleFont.setBold(true);
  m_title->setFont(titleFont);
  m_title->setFixedSize(px(200), px(20));
  // Exactly 1.5 still takes the normal images; the check box style below splits at the same point.
  const QString suffix = s > 1.5 ? QStringLiteral("_2x.png") : QStringLiteral(".png");
  m_close->setNormalPixmap(QStringLiteral(":/title/Title/close") + suffix);
  m_close->setHoverPixmap(QStringLiteral(":/title/Title/close_h") + suffix);
  m_close->setPressedPixmap(QStringLiteral(":/title/Title/close_p") + suffix);
  m_tipIcon->setFixedSize(px(44), px(44));
  const QFont font = dpiFont(s, 57, kitFontFamily());
  for (QLabel* line : m_lines) {
    line->setFixedSize(px(360), px(20));
    line->setFont(font);
  }
  for (QCheckBox* box : {m_keep, m_delete}) {
    box->setFixedSize(px(180), px(20));
    box->setFont(font);
    // The colour rule is appended last so that it wins over an equally specific one in the loaded
    // sheet.
    box->setStyleSheet(kitStyleSheet(s <= 1.5 ? QStringLiteral(":/qss/Qss/ChecekBox1x.qss")
                                              : QStringLiteral(":/qss/Qss/ChecekBox2x.qss")) +
                       QStringLiteral("QCheckBox{color:#DFDCE1;}"));
  }
  m_choices->setSpacing(px(5));
  // The gap before the choices is the spacer item just before their layout: resized in place,
  // so a DPI change adds no further gap.
  if (auto* gap = m_textColumn->itemAt(3)->spacerItem()) gap->changeSize(0, px(10));
  m_contentRow->setSpacing(px(20));
  m_contentRow->setContentsMargins(px(30), 0, px(30), 0);
  m_buttonRow->setSpacing(px(10));
  m_buttonRow->setContentsMargins(0, 0, px(30), 0);
  m_confirm->setFixedSize(px(85), px(25));
  m_cancel->setFixedSize(px(85), px(25));
  m_whole->setSpacing(px(10));
  // A spacer resized inside a layout takes effect only once that layout is invalidated.
  m_textColumn->invalidate();
  update();
}

void UnBindWidget::paintEvent(QPaintEvent* event) {
  SDragableShadowWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(QColor(0, 0, 0));
  painter.setBrush(QColor(0x33, 0x31, 0x34));
  // The outline pen reaches one pixel past the given size, so at width 485 a rectangle of 484
  // covers pixels 0 to 484.
  painter.drawRect(0, 0, width() - 1, height() - 1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x05, 0x05, 0x05));
  painter.drawRect(QRectF(1, 1, width() - 2, 30 * m_scale));
}
