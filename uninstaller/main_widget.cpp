/*
 * Builds the uninstaller's fixed-size window, animates its bar and decides when it may close,
 * while the removal steps run on the same thread. The constructor queues onToDo, which advances
 * m_progressState through setProgressState; a 100 ms timer reads that state and eases the bar
 * toward the matching target. Between steps pause() runs a nested event loop, which is what lets
 * the timer and repaints through. The same state tells reject() whether closing is allowed and
 * onNoClicked() whether the finished page is showing.
 */
#include "uninstaller/main_widget.h"

#include <QDebug>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/widgets/spush_button.h"
#include "uninstaller/uninstaller_look.h"

namespace {

constexpr char kSingleInstanceId[] = "varnek_pc_client_uninstall";
constexpr char kProductTitle[] = "VarnekTessaly(服务端) 卸载";

// The label is created without a parent; the layout it is added to gives it one, and with it an
// owner.
QLabel* makeLabel(const QString& text, QSize size, const QFont& font, const QColor& color) {
  auto* label = new QLabel(text);
  label->setFixedSize(size);
  label->setFont(font);
  setLabelColor(label, color);
  return label;
}

}  // namespace

QString progressBarStyle(const QString& chunk) {
  return QStringLiteral(
             "QProgressBar{color:#FFFFFF;text-align:center;border-radius:5px;border:none; "
             "background-color:#313033;} QProgressBar::chunk{border-radius:5px; "
             "background-color: %1;}")
      .arg(chunk);
}

QString completeStatusText() {
  // The four leading spaces match those of the running text set in buildStatusRow, so the line
  // keeps its indent when showEnd swaps the text.
  return MainWidget::tr("    已从您的电脑中卸载 VarnekTessaly(服务端)。");
}

QString incompleteStatusText() {
  return MainWidget::tr("    未能从您的电脑中完全卸载 VarnekTessaly(服务端)。");
}

MainWidget::MainWidget(UninstallPlatform platform, QWidget* parent)
    : SDragableShadowWidget(parent), m_platform(std::move(platform)) {
  setShadowWidth(0);
  // 81 is the 1 px border plus the 80 px band that paintEvent fills at the top.
  setDragHeight(81);
  setFixedSize(500, 360);
  buildWidgets();
  m_installFolder = m_platform.installFolder;
  // onToDo also returns at once on an empty folder, so the sequence timer queued below removes
  // nothing in this case.
  if (m_installFolder.isEmpty()) QTimer::singleShot(200, this, &MainWidget::close);
  setStyleSheet(uninstallerStyleSheet());
  // Deferred so that the constructor returns and main() can show the window and enter its event
  // loop before the first question or removal step.
  if (m_platform.runSequence) QTimer::singleShot(200, this, &MainWidget::onToDo);
  m_progressTimer.setInterval(100);
  connect(&m_progressTimer, &QTimer::timeout, this, &MainWidget::onTimer);
}

// The grace timer has this window as its context and dies with it, so processes still waiting for
// their forced end are dealt with here.
MainWidget::~MainWidget() { killEndingDesktop(); }

void MainWidget::reject() {
  if (stepsRunning()) return;
  SDragableShadowWidget::reject();
}

QWidget* MainWidget::buildTitleRow() {
  auto* row = new QWidget;
  auto* box = new QHBoxLayout(row);
  box->setSpacing(0);
  box->setContentsMargins(20, 5, 10, 5);
  m_titleLabel = makeLabel(tr(kProductTitle), {200, 20}, uninstallerBoldFont(), uninstallerLight());
  m_titleLabel->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  m_closeButton = makeCloseButton();
  connect(m_closeButton, &SPushButton::clicked, this, &MainWidget::myClose);
  box->addWidget(m_titleLabel, 0, Qt::AlignVCenter);
  box->addStretch();
  box->addWidget(m_closeButton, 0, Qt::AlignVCenter);
  return row;
}

QWidget* MainWidget::buildStatusRow() {
  auto* row = new QWidget;
  auto* box = new QHBoxLayout(row);
  box->setSpacing(10);
  box->setContentsMargins(30, 0, 30, 0);
  auto* block = new QWidget;
  block->setFixedSize(350, 45);
  auto* column = new QVBoxLayout(block);
  column->setSpacing(5);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(
      makeLabel(tr("卸载状态"), {200, 20}, uninstallerNormalFont(), uninstallerLight()));
  m_statusLabel = makeLabel(tr("    正在从您的电脑中卸载 VarnekTessaly(服务端)，请等待。"),
                            {350, 20}, uninstallerNormalFont(), uninstallerGrey());
  column->addWidget(m_statusLabel);
  column->addStretch();
  auto* icon = new QLabel;
  icon->setFixedSize(32, 32);
  icon->setPixmap(
      QPixmap(":/pic/icon.png").scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  box->addWidget(block);
  box->addStretch();
  box->addWidget(icon, 0, Qt::AlignVCenter);
  // The block's inner stretch would let the row take the window's spare height and push the
  // status line and the icon below the 80 px top band.
  row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return row;
}

void MainWidget::buildWidgets() {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  column->setContentsMargins(1, 1, 1, 1);
  column->addWidget(buildTitleRow());
  column->addWidget(buildStatusRow());
  column->addSpacing(5);
  auto* separator = new QWidget;
  separator->setFixedHeight(1);
  separator->setStyleSheet("QWidget{background-color:#1F1E21;}");
  column->addWidget(separator);
  column->addSpacing(40);

  auto* stepRow = new QHBoxLayout;
  stepRow->setSpacing(10);
  stepRow->setContentsMargins(45, 0, 20, 0);
  m_stepLabel = makeLabel(tr("正在卸载 VarnekTessaly(服务端)..."), {300, 20},
                          uninstallerNormalFont(), uninstallerGrey());
  stepRow->addWidget(m_stepLabel);
  stepRow->addStretch();
  column->addLayout(stepRow);
  column->addSpacing(20);

  auto* bar = new QWidget;
  bar->setFixedHeight(30);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setSpacing(0);
  barRow->setContentsMargins(0, 0, 0, 0);
  m_progressBar = new QProgressBar;
  m_progressBar->setFixedSize(400, 10);
  // Same scale as the targets in onTimer, which end at 100.
  m_progressBar->setRange(0, 100);
  m_progressBar->setValue(0);
  // A 10 px bar has no room for its percentage.
  m_progressBar->setTextVisible(false);
  m_progressBar->setStyleSheet(progressBarStyle(QStringLiteral("#4A81FD")));
  barRow->addStretch();
  barRow->addWidget(m_progressBar, 0, Qt::AlignVCenter);
  barRow->addStretch();
  column->addWidget(bar, 0, Qt::AlignHCenter);
  column->addStretch();

  auto* buttonRow = new QHBoxLayout;
  buttonRow->setSpacing(0);
  buttonRow->setContentsMargins(0, 10, 30, 10);
  m_bottomButton = new QPushButton(tr("取消"));
  m_bottomButton->setObjectName("0");
  m_bottomButton->setFont(uninstallerNormalFont());
  m_bottomButton->setFixedSize(80, 25);
  // Stays disabled until showEnd enables it and changes its text, so a user's click reaches
  // onNoClicked from the end page only.
  m_bottomButton->setEnabled(false);
  connect(m_bottomButton, &QPushButton::clicked, this, &MainWidget::onNoClicked);
  buttonRow->addStretch();
  buttonRow->addWidget(m_bottomButton);
  column->addLayout(buttonRow);
}

void MainWidget::paintEvent(QPaintEvent* event) {
  SDragableShadowWidget::paintEvent(event);
  QPainter painter(this);
  const QRect r = rect();
  painter.setPen(QColor("#000000"));
  painter.setBrush(QColor("#272629"));
  // A 1 px outline reaches one pixel past the given size, so 500 x 360 is drawn as 499 x 359 to
  // keep the right and bottom edges inside the window.
  painter.drawRect(r.x(), r.y(), r.width() - 1, r.height() - 1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor("#050505"));
  // Without a pen the fill covers exactly the given size: x 1 to 498 and y 1 to 80, which leaves
  // the border intact.
  painter.drawRect(r.x() + 1, r.y() + 1, r.width() - 2, 80);
}

// Takes any state unchecked: onTimer looks up a target only while stepsRunning() holds, which
// limits the index to 1 to 5.
void MainWidget::setProgress(int state, int value) {
  m_progressState = state;
  m_progressValue = value;
  m_progressBar->setValue(value);
}

void MainWidget::onTimer() {
  // By progress state, from kNotStarted to kSelfDelete.
  static constexpr int kTargets[] = {0, 20, 40, 60, 80, 100};
  if (stepsRunning()) {
    const int target = kTargets[m_progressState];
    // Each tick closes a third of the gap in whole numbers, so the bar slows down and stops 2
    // short of its target: from 0 toward 20 it shows 6, 10, 13, 15, 16, 17, 18 and stays there, as
    // 2 / 3 is 0. The next state moves the target on, and 100 is reached only through kFinished or
    // showEnd.
    if (m_progressValue < target) m_progressValue += (target - m_progressValue) / 3;
  } else if (m_progressState == progressCode(UninstallProgress::kFinished)) {
    m_progressValue = 100;
  }
  m_progressBar->setValue(m_progressValue);
}

void MainWidget::messageReceived(const QString& msg) {
  debug(QStringLiteral("message received: ") + msg);
  // An empty message counts as a request to raise the window, like the id itself.
  if (!msg.isEmpty() && msg != QLatin1String(kSingleInstanceId)) return;
  isMaximized() ? showMaximized() : showNormal();
  raise();
  activateWindow();
}

void MainWidget::myClose() { close(); }

// m_removalAllowed stays set after startSelfDelete has launched its own shell, so a click may
// start a second one on the same folder; rm -f passes over what is already gone.
void MainWidget::onNoClicked() {
  // Only a verified folder of a removed product goes, also when the last step's start failed.
  if (m_progressState == progressCode(UninstallProgress::kFinished) && m_removalAllowed)
    startFolderRemoval(1);
  close();
}

void MainWidget::debug(const QString& line) const {
  qDebug().noquote() << line;
  // The platform's log is optional: without one the line goes to Qt's debug output alone.
  if (m_platform.log) m_platform.log(line);
}

void MainWidget::setProgressState(UninstallProgress state) {
  m_progressState = progressCode(state);
  debug(QStringLiteral("state %1").arg(m_progressState));
}

// State 0 lies outside the range, so the window can still be closed while onToDo asks its
// questions; so does kFinished, for the end page.
bool MainWidget::stepsRunning() const {
  return m_progressState >= progressCode(UninstallProgress::kRegistryKeys) &&
         m_progressState <= progressCode(UninstallProgress::kSelfDelete);
}

// Holds up the caller but not the window: ticks, repaints and clicks are handled inside the nested
// loop. Slots can therefore run in the middle of a removal step, which is why onToDo has a started
// flag and reject() checks the state.
void MainWidget::pause(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}
