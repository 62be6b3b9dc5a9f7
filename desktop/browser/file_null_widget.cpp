#include "desktop/browser/file_null_widget.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/browser_resources.h"
#include "desktop/browser/file_menu.h"
#include "desktop/browser/share_actions.h"
#include "desktop/browser/view_actions.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/widget_kit.h"

namespace {
const char kClientName[] = "VarnekTessaly移动客户端";
constexpr int kMediumWeight = 57;
}  // namespace

// Neither button nor position is checked: a right-button release, or one dragged off the label,
// counts as a click too.
void ClickedLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  emit clicked();
}

FileNullWidget::FileNullWidget(BrowserHost* host, ViewActions* actions, SettingsStore* config,
                               QWidget* parent, ErrorHandle* errors)
    : QWidget(parent), m_host(host), m_actions(actions), m_config(config), m_errors(errors) {
  initBrowserResources();
  // Qt delivers drag and drop events only to widgets that accept drops, so dragEnterEvent() and
  // dropEvent() depend on this.
  setAcceptDrops(true);
  // With this policy Qt emits customContextMenuRequested on a right-click instead of calling
  // contextMenuEvent().
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, &FileNullWidget::ShowContextMenu);
  setFixedSize(350, 220);
  buildUi();
  // The kit's sheet also colours labels, which would hide the grey texts on the dark page.
  setStyleSheet(kitStyleSheet(QStringLiteral(":/qss/Qss/EditorBox.qss")) +
                QStringLiteral("QLabel{color:#7F7F7F;}"));
  // A child that was never hidden explicitly appears together with its parent; this keeps the page
  // out of sight until setNullType().
  hide();
}

// Builds at scale 1.0; setDpiScale() later replaces the size and font but leaves the palette
// alone.
QLabel* FileNullWidget::makeLabel(const QString& text, int width, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFixedSize(width, 20);
  label->setFont(dpiFont(1.0, kMediumWeight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0x7F, 0x7F, 0x7F));
  label->setPalette(palette);
  return label;
}

void FileNullWidget::buildUi() {
  m_picture = new QLabel(this);
  m_picture->setFixedSize(120, 80);
  m_picture->setScaledContents(true);
  m_picture->setPixmap(QPixmap(QStringLiteral(":/filenull/FileNull/null.png")));
  m_line1 = makeLabel(QString(), 210, this);
  m_line2 = makeLabel(QString(), 210, this);
  m_line3 = makeLabel(QString(), 210, this);
  for (QLabel* line : {m_line1, m_line2, m_line3}) line->setAlignment(Qt::AlignHCenter);

  m_linkRow = new QWidget(this);
  m_linkRow->setFixedSize(350, 20);
  auto* row = new QHBoxLayout(m_linkRow);
  row->setSpacing(2);
  row->setContentsMargins(0, 0, 0, 0);
  m_loginLabel = makeLabel(tr("请登录"), 42, m_linkRow);
  m_clientLink = new ClickedLabel(QString::fromUtf8(kClientName), m_linkRow);
  m_clientLink->setFixedSize(68, 20);
  m_clientLink->setFont(m_loginLabel->font());
  m_clientLink->setPalette(m_loginLabel->palette());
  m_uploadLabel = makeLabel(tr("上传/备份文件"), 90, m_linkRow);
  // Equal stretches at both ends keep the three labels together in the middle of the row, whatever
  // widths they are given later.
  row->addStretch();
  row->addWidget(m_loginLabel);
  row->addWidget(m_clientLink);
  row->addWidget(m_uploadLabel);
  row->addStretch();
  m_linkRow->hide();

  // Hidden children take no space here, so the lines below move up. With all five visible the
  // height is used up exactly: 20 margin + 80 picture + 4 x 20 text + 4 x 10 spacing = 220.
  auto* box = new QVBoxLayout(this);
  box->setSpacing(10);
  box->setContentsMargins(0, 20, 0, 0);
  for (QWidget* w : {static_cast<QWidget*>(m_picture), static_cast<QWidget*>(m_line1),
                     static_cast<QWidget*>(m_line2), static_cast<QWidget*>(m_line3), m_linkRow}) {
    box->addWidget(w, 0, Qt::AlignHCenter);
  }
  box->addStretch();
}

// Reads the stack's current size on each call. At scale 1 a 1000 x 600 stack gives x = (1000 -
// 350) / 2 = 325 and y = (600 - 120) / 2 = 240.
void FileNullWidget::centre() {
  const QWidget* stack = m_host->fileBrowserStack();
  const double w = stack->width(), h = stack->height();
  // The vertical term uses the picture's width, not the page's height.
  move(int((w - 350 * m_scale) / 2), int((h - 120 * m_scale) / 2));
}

void FileNullWidget::hideEmptyState() {
  m_line2->clear();
  m_line3->clear();
  m_linkRow->hide();
  hide();
  m_line3->hide();
}

// False when the type changes nothing.
bool FileNullWidget::setTexts(int type) {
  const QString area = m_host->currentArea();
  // Only the root itself matches; a folder below it such as "backup/u1/" does not.
  const bool backupRoot = area == QLatin1String("backup/");
  switch (emptyPageOf(type)) {
    case EmptyPage::kMobileBackups:
      if (!backupRoot) {
        m_line1->setText(tr("没有任何文件哦"));
        return true;
      }
      m_line1->setText(tr("目前没有备份文件哦"));
      m_line2->hide();
      m_clientLink->setText(QString::fromUtf8(kClientName));
      // Measured with the label's current font, so the width is right at whatever scale was set
      // last.
      m_clientLink->setFixedWidth(
          m_clientLink->fontMetrics().horizontalAdvance(m_clientLink->text()));
      m_linkRow->show();
      return true;
    case EmptyPage::kPictures:
      m_line1->setText(tr("没有任何图片文件哦"));
      break;
    case EmptyPage::kVideo:
      m_line1->setText(tr("没有任何视频文件哦"));
      break;
    case EmptyPage::kMusic:
      m_line1->setText(tr("没有任何音乐文件哦"));
      break;
    case EmptyPage::kDocuments:
      m_line1->setText(tr("没有任何文档文件哦"));
      break;
    case EmptyPage::kServerShare:
      if (area == QLatin1String("share/")) {
        m_line1->setText(tr("您目前还没有共享文件哦，拖拽目标"));
        m_line2->setText(tr("文件到当前位置或在此鼠标右键添加"));
      } else {
        m_line1->setText(tr("没有任何文件哦"));
      }
      break;
    case EmptyPage::kSafebox:
      m_line1->setText(tr("没有任何文件哦"));
      break;
    case EmptyPage::kSearch:
      m_line1->setText(tr("没有与搜索条件匹配的项"));
      break;
    case EmptyPage::kPcBackups:
      if (!backupRoot) {
        m_line1->setText(tr("没有任何文件哦"));
        return true;
      }
      m_line1->setText(tr("还没有任何电脑端备份哦"));
      m_line2->setText(tr("请在其他电脑上使用"));
      m_line2->hide();
      m_line3->setText(tr("请登录VarnekTessaly客户端上传/备份文件"));
      m_line3->show();
      m_linkRow->hide();
      return true;
    case EmptyPage::kListFailed:
    case EmptyPage::kSearchFailed:
      m_line1->setText(emptyPageOf(type) == EmptyPage::kListFailed ? tr("获取文件列表失败！")
                                                                   : tr("搜索文件失败！"));
      m_line2->setText(tr("不代表文件已删除，请稍后刷新"));
      m_line3->hide();
      break;
    default:
      return false;
  }
  m_line2->show();
  m_linkRow->hide();
  return true;
}

void FileNullWidget::setNullType(int type) {
  const auto* stack = qobject_cast<const QStackedWidget*>(m_host->fileBrowserStack());
  if (stack && stack->currentIndex() > 2) {
    hideEmptyState();
    return;
  }
  setTexts(type);
  // Needed even if the stack was resized earlier, because sizeChanged() skips a hidden page.
  centre();
  show();
}

void FileNullWidget::fitRowLabels() {
  for (QLabel* label : {m_loginLabel, static_cast<QLabel*>(m_clientLink), m_uploadLabel}) {
    label->setFixedWidth(label->fontMetrics().horizontalAdvance(label->text()));
  }
}

void FileNullWidget::setDpiScale(double scale) {
  m_scale = scale;
  // Truncates: at 1.25 the page width is int(437.5) = 437.
  auto px = [scale](int n) { return int(n * scale); };
  setFixedSize(px(350), px(220));
  m_picture->setFixedSize(px(120), px(80));
  m_line1->setFixedSize(px(250), px(20));
  m_line2->setFixedSize(px(250), px(20));
  m_line3->setFixedSize(px(260), px(20));
  m_loginLabel->setFixedSize(px(42), px(20));
  m_clientLink->setFixedSize(px(68), px(20));
  m_uploadLabel->setFixedSize(px(90), px(20));
  m_linkRow->setFixedSize(px(350), px(20));
  const QFont font = dpiFont(scale, kMediumWeight);
  for (QLabel* label : {m_line1, m_line2, m_line3, m_loginLabel, static_cast<QLabel*>(m_clientLink),
                        m_uploadLabel}) {
    label->setFont(font);
  }
  // Must follow the font change: it replaces the widths set above for the row's labels with the
  // measured width of their text.
  fitRowLabels();
  if (isVisible()) centre();
}

// The argument is ignored; centre() asks the stack itself.
void FileNullWidget::sizeChanged(QSize) {
  if (isVisible()) centre();
}

FileMenu* FileNullWidget::contextMenu() {
  const FileType type = m_host->fileType();
  // Pictures and videos on the timeline offer refreshing alone.
  if ((type == FileType::kPictures || type == FileType::kVideo) && m_config &&
      m_config->istimeaxis) {
    return FileMenu::simpleMenu(false, m_host, m_config, this);
  }
  return FileMenu::blankMenu(m_host->currentWorkStation(), m_host, m_config, this);
}

// The point is ignored as well, the menu opening at the global cursor position. Without m_actions
// the view and sort entries stay unconnected.
void FileNullWidget::ShowContextMenu(const QPoint&) {
  FileMenu* menu = contextMenu();
  if (!menu) return;
  connect(menu, &FileMenu::refresh, this, &FileNullWidget::onRefreshSignal);
  connect(menu, &FileMenu::addsharefile, this, &FileNullWidget::addShareFileRequested);
  connect(menu, &FileMenu::addsharedir, this, &FileNullWidget::addShareDirRequested);
  if (m_actions) {
    ViewActions* a = m_actions;
    connect(menu, &FileMenu::showicon, this, [a] { a->onShowIcon(); });
    connect(menu, &FileMenu::showlist, this, [a] { a->onShowList(); });
    connect(menu, &FileMenu::sortbyname, this, [a] { a->onSortByName(); });
    connect(menu, &FileMenu::sortbytime, this, [a] { a->onSortByTime(); });
    connect(menu, &FileMenu::sortbysize, this, [a] { a->onSortBySize(); });
    connect(menu, &FileMenu::sortup, this, [a] { a->onSortUp(); });
    connect(menu, &FileMenu::sortdown, this, [a] { a->onSortDown(); });
  }
  runMenu(m_host->viewSeams(), menu, QCursor::pos());
  // The menu is built anew for each right-click, so its connections go with it and never pile up.
  menu->deleteLater();
}

void FileNullWidget::enterEvent(QEvent*) { setCursor(Qt::ArrowCursor); }

// Qt sends the drop only if the drag was accepted on entry, so shareDragEnter() decides whether
// dropEvent() runs.
void FileNullWidget::dragEnterEvent(QDragEnterEvent* event) { shareDragEnter(event, m_host); }

void FileNullWidget::dropEvent(QDropEvent* event) {
  const QStringList paths = sharedDropPaths(event, m_host, m_config, this);
  if (paths.isEmpty() || !m_errors) return;
  // The page is the parent, so a sequence still running is destroyed with it.
  auto* sequence = new ShareAddSequence(paths, m_config, m_errors, this);
  connect(sequence, &ShareAddSequence::finished, this,
          [this](int added, int failed, const QString& firstError) {
            const QString text =
                failed == 0 ? tr("添加共享文件成功。") : tr("添加共享文件失败：%1").arg(firstError);
            // One failure is enough for the error text, even if other paths went through. With 2
            // added and 1 failed the user reads the first error, and the reload is still requested
            // afterwards.
            SMessageBox::showMessage(this, tr("提示"), text, 0, QString::fromLatin1(kTipIcon),
                                     QString());
            if (added > 0) emit onRefreshSignal();
          });
  // Started only after connecting, so that a result emitted during start() is not lost.
  sequence->start();
}
