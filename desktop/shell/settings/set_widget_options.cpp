// The options page: its widgets and layout, the four options it applies itself and the input
// filter of the device-name field.
#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "desktop/browser/file_null_widget.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/widgets/my_toast_widget.h"
#include "desktop/widgets/switch_button.h"
#include "platform/wendrik/wendrik.h"

namespace {

const char kHeadingColor[] = "#DFDCE1";
const char kTextColor[] = "#838185";
constexpr int kWakeUpRowHeight = 60;

void colour(QWidget* w, const char* color) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::WindowText, QColor(color));
  palette.setColor(QPalette::Text, QColor(color));
  palette.setColor(QPalette::ButtonText, QColor(color));
  w->setPalette(palette);
}

QHBoxLayout* row(QVBoxLayout* parent, int spacing, int rightMargin) {
  auto* layout = new QHBoxLayout;
  layout->setSpacing(spacing);
  layout->setContentsMargins(0, 0, rightMargin, 0);
  parent->addLayout(layout);
  return layout;
}

// Key codes, key texts and input-method texts the device-name field refuses, in their order.
const int kRefusedKeys[] = {0x5C, 0x2F, 0x3A, 0x2A, 0x3F, 0x3C, 0x3E, 0x60, 0x7C};
const char16_t* const kRefusedKeyTexts[] = {u"!", u"@", u"#",  u"$", u"%", u"^", u"&", u"*", u"(",
                                            u")", u"-", u"+",  u"=", u"`", u"~", u"_", u"[", u"]",
                                            u"{", u"}", u"\"", u"'", u";", u".", u","};
const char16_t* const kRefusedCommits[] = {u"/",      u"|",
                                           u"\u3010", u"{",
                                           u"\u3011", u"}",
                                           u"\uFF1B", u"\uFF1A",
                                           u"\u2018", u"\u201D",
                                           u"\uFF0C", u"\u300A",
                                           u"\u3002", u"\u300B",
                                           u"\uFF1F", u"\u3001",
                                           u"\uFF01", u"@",
                                           u"#",      u"\uFFE5",
                                           u"%",      u"\u2026\u2026",
                                           u"&",      u"*",
                                           u"\uFF08", u"\uFF09",
                                           u"-",      u"\u2014\u2014",
                                           u"=",      u"+",
                                           u"\u00B7", u"~",
                                           u"\u2019", u"\u201C"};

template <typename List>
bool listed(const List& list, const QString& text) {
  for (const char16_t* item : list) {
    if (text == QString::fromUtf16(item)) return true;
  }
  return false;
}

}  // namespace

QWidget* SetWidget::buildOptionsPage() {
  m_optionsPage = new QWidget;
  auto* layout = new QVBoxLayout(m_optionsPage);
  layout->setSpacing(0);
  layout->setContentsMargins(20, 20, 10, 0);
  QWidget* header = pageHeader(tr("选项"));
  colour(m_titles.last(), "#FFFFFF");
  layout->addWidget(header);
  layout->addSpacing(10);
  m_scrollArea = new QScrollArea(m_optionsPage);
  m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_scrollArea->setFrameShape(QFrame::NoFrame);
  m_scrollArea->setWidgetResizable(true);
  m_scrollArea->verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
  m_scrollArea->setStyleSheet(QStringLiteral("QScrollArea{background-color: #1F1E21;}"));
  m_scrollArea->setWidget(buildOptionsContent());
  layout->addWidget(m_scrollArea);
  layout->addSpacing(20);
  for (QWidget* w : {m_optionsPage, static_cast<QWidget*>(m_scrollArea), m_content}) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, QColor("#1F1E21"));
    w->setPalette(palette);
    w->setAutoFillBackground(true);
  }
  return m_optionsPage;
}

QWidget* SetWidget::buildOptionsContent() {
  m_content = new QWidget;
  m_content->setObjectName(QStringLiteral("m_pScrollAreaWidget"));
  m_content->setStyleSheet(
      QStringLiteral("QWidget#m_pScrollAreaWidget{background-color: #1F1E21;}"));
  auto* layout = new QVBoxLayout(m_content);
  layout->setSpacing(5);
  layout->setContentsMargins(0, 0, 20, 0);
  layout->addSpacing(15);
  buildNameRows(layout);
  layout->addSpacing(10);
  auto heading = [this, layout](const QString& text) {
    auto* label = new QLabel(text, m_content);
    colour(label, kHeadingColor);
    m_headings << label;
    layout->addWidget(label);
    return label;
  };
  auto text = [this](QWidget* w) {
    colour(w, kTextColor);
    m_optionTexts << w;
  };
  heading(tr("当窗口关闭时"))->setFixedHeight(16);
  m_quitBox = new QCheckBox(tr("退出程序"), m_content);
  m_trayBox = new QCheckBox(tr("最小化到托盘"), m_content);
  m_closeGroup = new QButtonGroup(this);
  m_closeGroup->setExclusive(true);
  QHBoxLayout* close = row(layout, 20, 0);
  for (QCheckBox* box : {m_quitBox, m_trayBox}) {
    box->setObjectName(QStringLiteral("cbox0"));
    box->setFocusPolicy(Qt::NoFocus);
    m_closeGroup->addButton(box);
    close->addWidget(box);
    text(box);
  }
  close->addStretch();
  (m_config->isshowtray ? m_trayBox : m_quitBox)->setChecked(true);
  layout->addSpacing(10);
  buildPinRows(layout);
  layout->addSpacing(10);
  buildBackupRows(layout);
  layout->addSpacing(10);
  heading(tr("Varnek用户体验计划"));
  m_planBox = new QCheckBox(tr("参加Varnek产品用户体验改进计划"), m_content);
  layout->addWidget(m_planBox);
  layout->addSpacing(10);
  heading(tr("开机启动"));
  m_autoRunBox = new QCheckBox(tr("开机自动启动"), m_content);
  layout->addWidget(m_autoRunBox);
  for (QCheckBox* box : {m_planBox, m_autoRunBox}) {
    box->setObjectName(QStringLiteral("cbox1"));
    box->setFocusPolicy(Qt::NoFocus);
    text(box);
  }
  layout->addSpacing(10);
  buildWakeUpRow(layout);
  layout->addSpacing(10);
  layout->addStretch();
  setOptionNotifications(true);
  return m_content;
}

// Low-power wake-up: its heading over its description, beside the switch. The wake-up tip sends
// the owner here to change the choice later.
void SetWidget::buildWakeUpRow(QVBoxLayout* layout) {
  m_uwpHeading = new QLabel(tr("低功耗唤醒功能"), m_content);
  m_uwpText = new QLabel(tr("关闭后无法在系统睡眠时访问服务器"), m_content);
  colour(m_uwpHeading, kHeadingColor);
  colour(m_uwpText, kHeadingColor);
  // Beside the switch the description has less width than its one line needs: it wraps.
  m_uwpText->setWordWrap(true);
  m_headings << m_uwpHeading;
  m_optionTexts << m_uwpText;
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->setContentsMargins(0, 0, 0, 0);
  texts->addWidget(m_uwpHeading);
  texts->addWidget(m_uwpText);
  m_uwpSwitch = new SwitchButton(m_config, m_content);
  m_uwpSwitch->setFocusPolicy(Qt::NoFocus);
  m_uwpSwitch->setChecked(true);
  QHBoxLayout* wake = row(layout, 20, 25);
  wake->addLayout(texts, 1);
  wake->addWidget(m_uwpSwitch, 0, Qt::AlignVCenter);
}

void SetWidget::buildNameRows(QVBoxLayout* layout) {
  auto* heading = new QLabel(tr("本机名称"), m_content);
  colour(heading, kHeadingColor);
  m_headings << heading;
  auto* description = new QLabel(tr("设置唯一主机名有利于您在客户端中区分其他主机"), m_content);
  colour(description, kTextColor);
  description->setWordWrap(true);
  m_optionTexts << description;
  m_nameEdit = new QLineEdit(m_content);
  m_nameEdit->setStyleSheet(
      QStringLiteral("QLineEdit{border:1px solid transparent; background-color:transparent; "
                     "border-bottom:1px solid #3B3B3B; color:#838185;}"));
  m_nameEdit->setContextMenuPolicy(Qt::NoContextMenu);
  m_nameEdit->installEventFilter(this);
  m_optionTexts << m_nameEdit;
  m_nameBtn = new QPushButton(tr("修改"), m_content);
  m_optionTexts << m_nameBtn;
  connect(m_nameBtn, &QPushButton::clicked, this, &SetWidget::OnSetNameBtnClickedSlot);
  layout->addWidget(heading);
  layout->addWidget(description);
  QHBoxLayout* name = row(layout, 20, 25);
  name->addWidget(m_nameEdit);
  name->addStretch();
  name->addWidget(m_nameBtn);
}

void SetWidget::setOptionNotifications(bool on) {
  if (!on) {
    disconnect(m_closeGroup, nullptr, this, nullptr);
    disconnect(m_planBox, nullptr, this, nullptr);
    disconnect(m_autoRunBox, nullptr, this, nullptr);
    disconnect(m_uwpSwitch, nullptr, this, nullptr);
    return;
  }
  connect(m_closeGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
          &SetWidget::OnCloseSetBtnClickedSlot);
  connect(m_planBox, &QCheckBox::toggled, this, &SetWidget::onUserPlanBoxChecked);
  connect(m_autoRunBox, &QCheckBox::toggled, this, &SetWidget::onAutoRunBoxChecked);
  connect(m_uwpSwitch, &SwitchButton::statusChanged, this, &SetWidget::OnUwpStateChangedSlot);
}

void SetWidget::enterOptions() {
  queryPinState();
  queryHostName();
  setOptionNotifications(false);
  (m_config->isshowtray ? m_trayBox : m_quitBox)->setChecked(true);
  m_planBox->setChecked(m_config->user.joinplan);
  m_autoRunBox->setChecked(m_config->isautorun);
  m_uwpSwitch->setChecked(m_config->hasUwpWakeUp);
  setOptionNotifications(true);
  m_stack->setCurrentIndex(1);
}

void SetWidget::scaleOptions(double s) {
  for (QLabel* heading : m_headings) heading->setFixedHeight(static_cast<int>(16 * s));
  scaled(m_nameEdit, 160, 25, s);
  scaled(m_nameBtn, 75, 20, s);
  scaled(m_quitBox, 85, 16, s);
  scaled(m_trayBox, 120, 16, s);
  scaled(m_helpIcon, 16, 16, s);
  scaled(m_pinRow, 0, 25, s);
  scaled(m_resetPinBtn, 85, 20, s);
  scaled(m_backupIcon, 20, 20, s);
  scaled(m_backupLabel, 240, 18, s);
  scaled(m_backupBtn, 75, 20, s);
  scaled(m_oldBlock, 0, 65, s);
  scaled(m_oldTitle, 0, 20, s);
  scaled(m_oldIcon, 20, 20, s);
  scaled(m_oldBackupLabel, 240, 18, s);
  scaled(m_moveBtn, 75, 20, s);
  scaled(m_uwpText, 0, 34, s);
  // The check boxes grow past their base width rather than cut their text.
  for (QCheckBox* box : {m_planBox, m_autoRunBox}) {
    box->setMinimumWidth(static_cast<int>(220 * s));
    box->setFixedHeight(static_cast<int>(16 * s));
  }
  m_scrollArea->setFixedWidth(static_cast<int>(330 * s));
  m_content->setFixedWidth(static_cast<int>(318 * s));
  // The wake-up row adds its two lines and a spacing to the content's height.
  const int base = (m_oldBlock->isHidden() ? 535 : 600) + kWakeUpRowHeight;
  m_content->setMinimumHeight(static_cast<int>(base * s));
  const bool large = s > 1.5;
  auto sheet = [](const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };
  const QString square = sheet(large ? ":/qss/Qss/ChecekBox2x.qss" : ":/qss/Qss/ChecekBox1x.qss");
  const QString round =
      sheet(large ? ":/qss/Qss/CircleChecekBox2x.qss" : ":/qss/Qss/CircleChecekBox1x.qss");
  m_planBox->setStyleSheet(square);
  m_autoRunBox->setStyleSheet(square);
  m_quitBox->setStyleSheet(round);
  m_trayBox->setStyleSheet(round);
}

void SetWidget::OnCloseSetBtnClickedSlot(QAbstractButton* button) {
  m_config->isshowtray = button != m_quitBox;
  m_config->save();
}

void SetWidget::onAutoRunBoxChecked(bool checked) {
  if (checked) {
    setAutoStart();
  } else {
    removeAutoStart();
  }
  m_config->isautorun = checked;
  m_config->save();
}

void SetWidget::onUserPlanBoxChecked(bool checked) {
  m_config->user.joinplan = checked;
  m_config->save();
  if (checked) {
    enableTrack();
  } else {
    disableTrack();
  }
}

void SetWidget::OnUwpStateChangedSlot(bool status) {
  m_config->hasUwpWakeUp = status;
  m_config->save();
  m_host->UpdateUwpWakeUpState(status);
  MyToastWidget::showToast(tr("低功耗唤醒功能已") + (status ? tr("打开") : tr("关闭")),
                           m_host->mainWindow());
}

bool SetWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_nameEdit) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Paste)) {
      qDebug("Ctrl + V");
      return true;
    }
    for (int code : kRefusedKeys) {
      if (key->key() == code) return true;
    }
    if (listed(kRefusedKeyTexts, key->text())) return true;
  } else if (event->type() == QEvent::InputMethod) {
    auto* input = static_cast<QInputMethodEvent*>(event);
    if (listed(kRefusedCommits, input->commitString())) return true;
  }
  return QWidget::eventFilter(watched, event);
}
