// The title bar's search field and place, the avatar and download button's pop-ups, and the
// account data it shows.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>

#include "desktop/browser/browser_host.h"
#include "desktop/foundation/account_threads.h"
#include "desktop/foundation/device_threads.h"
#include "desktop/foundation/display_name.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/chrome/chrome_host.h"
#include "desktop/shell/chrome/title_widget.h"
#include "desktop/shell/overlays/app_down_widget.h"
#include "desktop/shell/overlays/user_msg_popup.h"
#include "desktop/widgets/spush_button.h"

namespace {

// Characters no server file name may hold; typing them into the search field does nothing.
bool refusedInSearch(const QString& text) {
  static const QString refused = QStringLiteral(" \\/:*?\"<>|");
  // Only a key press carrying exactly one character is tested, so arrow keys and other presses
  // with empty text pass through. Pasting does not arrive as typed characters and can therefore
  // bring these characters in.
  return text.size() == 1 && refused.contains(text.at(0));
}

// The server gives the avatar's path in its wire form, with backslashes.
QString posixPath(const QString& wire) { return QString(wire).replace('\\', '/'); }

}  // namespace

// Read from the browser host on each call, so the host must already be at the new place when a
// handler here runs.
int TitleWidget::fileKind() const { return m_host->browserHost()->currentFileType(); }

void TitleWidget::applyPlaceholder() {
  // One text per file type from mobile backups to video, in the types' order.
  static const QStringList texts = {tr("搜索移动端备份"), tr("搜索文档文件"), tr("搜索图片文件"),
                                    tr("搜索音乐文件"), tr("搜索视频文件")};
  const FileType type = fileTypeOf(fileKind());
  // The range test also guards the index: kind 3 picks the music text, while kind 5 has no entry
  // and leaves the placeholder as it was.
  if (type >= FileType::kMobileBackups && type <= FileType::kVideo)
    m_searchEdit->setPlaceholderText(texts[code(type)]);
}

// The work station comes from the host, not from the argument; the path only tells the two cases
// of the backup station apart.
void TitleWidget::handlePathChanged(QString path, QString, WorkStation, PathChangedReason) {
  const WorkStation work = m_host->browserHost()->currentWorkStation();
  // Dropping the focus sends FocusOut, whose filter runs applyPlaceholder at once. Doing it first
  // lets the branches below have the last word on the text.
  m_searchEdit->clearFocus();
  m_searchEdit->clear();
  if (work == WorkStation::kCategory) {
    applyPlaceholder();
    m_searchFrame->show();
  } else if (work == WorkStation::kShare || work == WorkStation::kSafebox) {
    m_searchFrame->hide();
  } else if (work == WorkStation::kBackup) {
    // The backup station also holds a safebox: "backup/U1/" gets the search field, "safebox/U1/"
    // does not.
    if (path.startsWith(QLatin1String("safebox"))) {
      m_searchFrame->hide();
    } else {
      m_searchEdit->setPlaceholderText(tr("搜索"));
      m_searchFrame->show();
    }
  }
}

void TitleWidget::fileTypeChanged(QString) {
  m_searchEdit->clear();
  m_searchEdit->clearFocus();
  applyPlaceholder();
  // The field may still be hidden from a share or safebox visited before.
  m_searchFrame->show();
}

void TitleWidget::onSearchReturn() {
  const QString text = m_searchEdit->text();
  if (!text.isEmpty())
    emit searchChanged(text, QString(), m_host->browserHost()->currentWorkStation(),
                       PathChangedReason::kSearch);
  // Runs for an empty text too. It comes after the emit because a directly connected slot that
  // leads to handlePathChanged would take the focus away.
  m_searchEdit->setFocus(Qt::OtherFocusReason);
}

// Returning true consumes the event before the watched widget sees it; false lets the widget
// handle it as usual.
bool TitleWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_searchEdit) return filterSearchField(event);
  if (watched == m_avatar) return filterAvatar(event);
  if (watched == m_appDown) return filterAppDown(event);
  return QWidget::eventFilter(watched, event);
}

bool TitleWidget::filterSearchField(QEvent* event) {
  switch (event->type()) {
    case QEvent::FocusIn:
      m_searchEdit->setPlaceholderText(QString());
      return false;
    case QEvent::FocusOut:
      applyPlaceholder();
      return false;
    case QEvent::KeyPress:
      return refusedInSearch(static_cast<QKeyEvent*>(event)->text());
    default:
      return false;
  }
}

// Global point under the title bar at `x` of its own coordinates.
QPoint TitleWidget::popupPoint(int x) const { return mapToGlobal(QPoint(x, height())); }

bool TitleWidget::filterAvatar(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // Consumed here so that a press or double click on the avatar does not travel up to the bar,
      // where a double click can maximise the window.
      return true;
    case QEvent::MouseButtonRelease:
      // A leave still counting down would otherwise end the hover this click begins.
      avatarLeaveTimer->stop();
      avatarHovered = true;
      onPopup();
      return true;
    case QEvent::Leave:
      // The hover flag stays set until the timer runs out, which leaves time to move from the
      // avatar to the menu.
      avatarLeaveTimer->start();
      return true;
    default:
      return false;
  }
}

// The menu opens at once with the current picture; the worker's answer reaches loadPicOver later.
void TitleWidget::onPopup() {
  auto* thread = new getUserAvatat(m_config, m_errorHandle);
  connect(thread, &getUserAvatat::loadover, this, &TitleWidget::loadPicOver);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start(QThread::InheritPriority);
  userPopup->showUnder(popupPoint(m_avatar->x() - 10));
}

bool TitleWidget::filterAppDown(QEvent* event) {
  switch (event->type()) {
    // With press and release both taken, the button never emits clicked; the popup opens from the
    // release below.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      return true;
    case QEvent::MouseButtonRelease:
      downloadLeaveTimer->stop();
      downloadHovered = true;
      OnShowAppDown();
      return true;
    case QEvent::Leave:
      downloadLeaveTimer->start();
      // Unlike the avatar's leave, this one is passed on to the button as well.
      return false;
    default:
      return false;
  }
}

void TitleWidget::OnShowAppDown() {
  // The shift to the left follows the scale: 120 at 1.0, 240 at 2.0.
  appDownWidget->showAt(popupPoint(m_appDown->x() - static_cast<int>(120 * scale)));
}

void TitleWidget::refreshUserInfo(bool online) {
  // Offline no worker starts, and the avatar keeps its last picture.
  if (!online) {
    loadNameOver(tr("离线"));
    loadHostNameOver(tr("离线"));
    return;
  }
  auto* host = new HostInfoThread(QString(), m_config, m_errorHandle);
  connect(host, &HostInfoThread::myQueryFinished, this, &TitleWidget::loadHostNameOver);
  auto* user = new ServerGetUserInfo(QString(), m_config, m_errorHandle);
  connect(user, &ServerGetUserInfo::myfinished, this, &TitleWidget::loadNameOver);
  auto* avatar = new getUserAvatat(m_config, m_errorHandle);
  connect(avatar, &getUserAvatat::loadover, this, &TitleWidget::loadPicOver);
  // The signals are connected before each start, so a worker that ends quickly is still heard and
  // still deleted. The three may answer in any order, as each fills its own labels.
  for (QThread* thread : std::initializer_list<QThread*>{host, user, avatar}) {
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
  }
}

void TitleWidget::showElided(QLabel* label, const QString& name) {
  const QString shown = displayName(name);
  // Cut to the width the label has now, so the label must be sized first; the tool tip keeps the
  // whole name.
  label->setText(elidedText(shown, label->width(), label->font(), Qt::ElideRight));
  label->setToolTip(shown);
}

void TitleWidget::loadNameOver(QString name) {
  showElided(m_userName, name);
  showElided(userPopup->userNameLabel(), name);
}

void TitleWidget::loadHostNameOver(QString name) { showElided(userPopup->hostNameLabel(), name); }

void TitleWidget::updateHostName(QString name) { loadHostNameOver(name); }

void TitleWidget::loadPicOver(QString avatar) {
  const QString path = posixPath(avatar);
  // A path already handled ends here without touching the disk, even if the file's content has
  // changed since. An empty first answer also ends here, because avatarPath starts empty.
  if (path == avatarPath) return;
  // Remembered even when it does not load, so a broken file is not read again.
  avatarPath = path;
  QPixmap pixmap;
  // On failure both labels keep the previous picture, so bar and menu stay alike.
  if (!pixmap.load(path)) return;
  m_avatar->setPixmap(pixmap);
  userPopup->avatarLabel()->setPixmap(pixmap);
}
