/*
 * Builds one column of widgets that serves every face of the dialog, then switches between faces
 * by showing and hiding parts of it. A face method resets `userChoice`, sets the texts and, for
 * downloads, stores the package path; the download itself runs on a PackageDownloadThread that
 * reports back through signals. Success closes the dialog with `userChoice` 0, while a failure
 * shows one message box and rejects without setting a choice. Callers therefore pick a face before
 * exec and read `userChoice` after it.
 */
#include "desktop/shell/update/app_update_widget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/foundation/utilities.h"
#include "desktop/shell/update/update_check_threads.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/spush_button.h"

// Outside any namespace: Q_INIT_RESOURCE declares the rcc function at the enclosing scope.
static void initUpdateResources() { Q_INIT_RESOURCE(tessaly_update); }

namespace {

const char kPicture[] = ":/appupdate/AppUpdate/pic.png";
const char kTip[] = ":/common/Common/tip.png";
const char kFamily[] = "微软雅黑";

// Weights use Qt 5's 0 to 99 scale, where 57 is QFont::Medium.
QFont pointFont(int points, int weight) {
  QFont font(QString::fromUtf8(kFamily));
  font.setPointSize(points);
  font.setWeight(weight);
  return font;
}

// Sizes are cut, not rounded: a width of 95 at 1.5 is 142.5 and becomes 142.
void fixScaled(QWidget* w, int width, int height, double s) {
  w->setFixedSize(static_cast<int>(width * s), static_cast<int>(height * s));
}

QLabel* greyLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(pointFont(9, 57));
  label->setStyleSheet(QStringLiteral("color:#838185;"));
  return label;
}

}  // namespace

AppUpdateWidget::AppUpdateWidget(QWidget* parent, std::shared_ptr<UpdateLibrary> library,
                                 std::function<bool()> networkUp)
    : SDragableShadowWidget(parent),
      m_library(std::move(library)),
      m_networkUp(std::move(networkUp)) {
  // Has to run before the first ":/appupdate" path is loaded; a picture whose resources are not
  // registered yet loads as a null pixmap.
  initUpdateResources();
  m_picture = QPixmap(QString::fromLatin1(kPicture));
  // Set before buildWidgets, which applies it to both action buttons.
  m_buttonStyle = QStringLiteral(
      "QPushButton{color:#FFFFFF;border:none;padding:-2px;background:#4A81FD;}"
      "QPushButton:hover{background:#496DE8;}QPushButton:pressed{background:#478FFF;}");
  setAttribute(Qt::WA_TranslucentBackground);
  setShadowWidth(1);
  setDragHeight(31);
  setWindowTitle(tr("软件升级"));
  // Must come before setDpiScale, which uses the widgets, the spacer and the layout without
  // checking them.
  buildWidgets();
  setDpiScale(1.0);
}

AppUpdateWidget::~AppUpdateWidget() = default;

void AppUpdateWidget::buildWidgets() {
  m_close = new SPushButton(this);
  setCloseImages(false);
  // The choice is stored before close(), so it is already in place when exec returns to the
  // caller.
  connect(m_close, &SPushButton::clicked, this, [this] {
    userChoice = 1;
    close();
  });
  m_title = new QLabel(tr("发现新版本"), this);
  m_title->setAlignment(Qt::AlignCenter);
  m_title->setFont(pointFont(11, QFont::Bold));
  m_title->setStyleSheet(QStringLiteral("color:#FBF9FD;"));
  m_message = greyLabel(this);
  m_note = greyLabel(this);
  m_install = new QPushButton(tr("立即安装"), this);
  m_download = new QPushButton(tr("下载安装"), this);
  // Push buttons in a dialog are auto-default, so Return on a focused one would click it. With
  // both flags off, an update cannot be started by a stray Return.
  for (QPushButton* b : {m_install, m_download}) {
    b->setStyleSheet(m_buttonStyle);
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  m_download->hide();
  connect(m_install, &QPushButton::clicked, this, [this] {
    userChoice = 0;
    close();
  });
  connect(m_download, &QPushButton::clicked, this, &AppUpdateWidget::startdownload);
  // Bar and percent label share this parent, so one call shows or hides both.
  m_progressArea = new QWidget(this);
  m_bar = new QProgressBar(m_progressArea);
  m_bar->setRange(0, 100);
  m_bar->setValue(0);
  m_bar->setTextVisible(false);
  // The track is lighter than the dialog (#333134): a #313033 track could not be told from it.
  m_bar->setStyleSheet(
      QStringLiteral("QProgressBar{border:none;border-radius:4px;background:#5A5860;}"
                     "QProgressBar::chunk{background:#4A81FD;border-radius:4px;}"));
  m_percent = greyLabel(m_progressArea);
  auto* progressLayout = new QVBoxLayout(m_progressArea);
  progressLayout->setContentsMargins(0, 0, 0, 0);
  progressLayout->setSpacing(2);
  progressLayout->addWidget(m_bar, 0, Qt::AlignHCenter);
  progressLayout->addWidget(m_percent, 0, Qt::AlignHCenter);
  m_progressArea->hide();

  auto* top = new QHBoxLayout;
  top->setContentsMargins(15, 0, 15, 0);
  top->setSpacing(10);
  top->addStretch();
  top->addWidget(m_close, 0, Qt::AlignVCenter);
  m_topBar = new QWidget(this);
  m_topBar->setFixedHeight(30);
  m_topBar->setLayout(top);
  auto* column = new QVBoxLayout(this);
  // The 1 px margin keeps the children off the outline that paintEvent draws.
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(5);
  column->addWidget(m_topBar);
  // The header picture is painted under this spacer.
  m_spacer = new QSpacerItem(40, 145, QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The layout owns the spacer from here on; `m_spacer` is kept only to resize it.
  column->addItem(m_spacer);
  for (QWidget* w : {static_cast<QWidget*>(m_title), static_cast<QWidget*>(m_message),
                     static_cast<QWidget*>(m_note)}) {
    column->addWidget(w, 0, Qt::AlignHCenter);
  }
  column->addSpacing(5);
  // Hidden widgets take no room in the layout, so whichever of the three is visible sits in the
  // same place under the note.
  for (QWidget* w :
       {static_cast<QWidget*>(m_install), static_cast<QWidget*>(m_download), m_progressArea}) {
    column->addWidget(w, 0, Qt::AlignHCenter);
  }
  column->addStretch();
}

void AppUpdateWidget::setCloseImages(bool large) {
  const QString suffix = large ? QStringLiteral("_2x.png") : QStringLiteral(".png");
  m_close->setNormalPixmap(":/appupdate/AppUpdate/close" + suffix);
  m_close->setHoverPixmap(":/appupdate/AppUpdate/close_h" + suffix);
  m_close->setPressedPixmap(":/appupdate/AppUpdate/close_p" + suffix);
}

// Takes the factor relative to the base sizes, not to the current ones, so it can be called
// repeatedly without the sizes drifting: 1.5 always gives a 603 by 453 dialog.
void AppUpdateWidget::setDpiScale(double s) {
  fixScaled(this, 402, 302, s);
  fixScaled(m_title, 100, 20, s);
  fixScaled(m_message, 350, 20, s);
  fixScaled(m_note, 350, 20, s);
  for (QPushButton* b : {m_install, m_download}) {
    fixScaled(b, 95, 25, s);
    b->setFont(dpiFont(s, 57, QString::fromUtf8(kFamily)));
  }
  fixScaled(m_bar, 360, 8, s);
  fixScaled(m_percent, 100, 20, s);
  fixScaled(m_progressArea, 360, 30, s);
  m_spacer->changeSize(40, static_cast<int>(145 * s), QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The bar grows with its close button: the 40 px picture above 1.5 would not fit in 30 px.
  m_topBar->setFixedHeight(static_cast<int>(30 * s));
  const int side = static_cast<int>(15 * s);
  m_topBar->layout()->setContentsMargins(side, 0, side, 0);
  // Scaled from the untouched original each time; scaling the previous result would lose detail
  // with every change.
  m_scaledPicture = m_picture.scaled(static_cast<int>(400 * s), static_cast<int>(140 * s),
                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Strictly above 1.5: a scale of 1.5 still uses the small images, 1.75 the "_2x" ones.
  setCloseImages(s > 1.5);
  m_scale = s;
  // The spacer's changeSize does not tell the layout, which would keep the old positions without
  // this.
  if (layout()) layout()->invalidate();
  update();
}

// Resetting the choice keeps an answer to an earlier face from being read as the answer to this
// one. The close button is left to the callers.
void AppUpdateWidget::setFace(const QString& message, bool install, bool download, bool progress) {
  userChoice = -1;
  m_message->setText(message);
  m_note->setText(tr("（升级时将为您暂停正在传输的任务）"));
  m_install->setVisible(install);
  m_download->setVisible(download);
  m_progressArea->setVisible(progress);
}

void AppUpdateWidget::showInstallOffer(QString version) {
  setFace(tr("检测到新版本v%1，是否升级？").arg(version), true, false, false);
  // A forced update on the same dialog may have left the button disabled.
  m_close->setEnabled(true);
}

void AppUpdateWidget::showDownloadOffer(QString version, QString path) {
  // Kept for the later click, since startdownload takes no arguments.
  m_packagePath = path;
  setFace(tr("检测到新版本v%1，是否为您下载安装？").arg(version), false, true, false);
  m_close->setEnabled(true);
}

// The version is accepted but not shown. The download starts here, before the caller runs exec;
// results emitted on the worker thread are queued and handled once the window's event loop runs.
void AppUpdateWidget::startForcedUpdate(QString version, QString path) {
  Q_UNUSED(version);
  m_packagePath = path;
  setFace(tr("发现新版本，为您暂停正在传输的任务并开始升级"), false, false, true);
  m_close->setEnabled(false);
  startDownloadThread();
}

void AppUpdateWidget::startdownload() {
  // With the button gone, a second click cannot start another download.
  m_download->hide();
  m_progressArea->show();
  m_message->setText(tr("程序正在下载最新版本安装包，下载完毕后将自动安装"));
  startDownloadThread();
}

// The thread has no parent and deletes itself after finishing. All connections are made before
// start, so an early result is not missed, and they end with the dialog if it is destroyed first.
void AppUpdateWidget::startDownloadThread() {
  auto* thread = new PackageDownloadThread(m_library, m_packagePath);
  connect(thread, &AppDownloadThread::myfinished, this, &AppUpdateWidget::downloadfinished);
  connect(thread, &AppDownloadThread::myerror, this, &AppUpdateWidget::downloaderror);
  connect(thread, &AppDownloadThread::myfileerror, this, &AppUpdateWidget::downloadfileerror);
  connect(thread, &AppDownloadThread::myvalue, this, &AppUpdateWidget::downloadvalue);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start(QThread::InheritPriority);
}

// Expects a percentage; the bar ignores values outside 0 to 100, but the label prints them as
// given. The last "%" has no digit after it, so arg() leaves it: 37 reads "已下载：37%".
void AppUpdateWidget::downloadvalue(int value) {
  m_bar->setValue(value);
  m_percent->setText(tr("已下载：%1%").arg(value));
}

void AppUpdateWidget::downloadfinished() {
  userChoice = 0;
  close();
}

// The network is asked at the moment of failure, not at the start; offline, its text replaces the
// specific one. Without a `networkUp` function the network counts as up.
void AppUpdateWidget::failWith(const QString& onlineText) {
  const bool up = m_networkUp ? m_networkUp() : true;
  const QString text = up ? onlineText : tr("下载中断，请检查网络并稍后重试？");
  SMessageBox::showMessage(this, tr("提示"), text, 0, QString::fromLatin1(kTip));
  reject();
}

void AppUpdateWidget::downloaderror() { failWith(tr("下载异常中断，请稍后重试。")); }

void AppUpdateWidget::downloadfileerror() { failWith(tr("解包错误，请稍后重试。")); }

void AppUpdateWidget::keyPressEvent(QKeyEvent* event) {
  // Only the buttons and a download result answer the dialog.
  switch (event->key()) {
    // QDialog would turn Escape into a rejection and Return into a click on a default button,
    // letting the user leave a forced update; accepting the keys ends them here.
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      return;
    default:
      SDragableShadowWidget::keyPressEvent(event);
  }
}

void AppUpdateWidget::paintEvent(QPaintEvent* event) {
  SDragableShadowWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(QColor("#000000"));
  painter.setBrush(QColor("#333134"));
  // The pen adds a pixel at the right and bottom, so a 402 px wide dialog needs a 401 px rectangle
  // to keep its outline visible. The picture is drawn last, from 1,1, over the fill but inside the
  // outline.
  painter.drawRect(0, 0, width() - 1, height() - 1);
  painter.drawPixmap(1, 1, m_scaledPicture);
}
