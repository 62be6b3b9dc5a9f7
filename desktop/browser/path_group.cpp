/*
 * Turns the host's work path and display path into a row of crumb buttons, and a click on a crumb
 * back into such a pair of paths. `refreshPath` drops the old row, reads the host, adds the new
 * crumbs and lets the strip run to its end. A crumb keeps its work part as object name and its
 * display part as text, so its place in `m_crumbs` has to match its place in the path.
 * `m_followEnd` and `m_endExtra` are shared by the timer, the scroll bar's signals and the user's
 * scrolling.
 */
#include "desktop/browser/path_group.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/path_layout.h"
#include "desktop/foundation/display_name.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/ppush_button.h"

namespace {
constexpr int kWheelStep = 30;
constexpr int kGotoEndDelayMs = 50;
constexpr int kEndBlank = 50;  // the strip's right margin
const char kPcSafebox[] = "bPcSafebox";

// The root text comes from the work station because a share's work path begins with server folders
// such as "srv". The default branch serves the mobile backups of `kCategory`; `buildCategoryCrumb`
// has dealt with its other file types by then.
QString rootLabel(WorkStation workStation) {
  switch (workStation) {
    case WorkStation::kShare:
      return PathGroup::tr("服务器端共享");
    case WorkStation::kSafebox:
      return PathGroup::tr("保险箱");
    case WorkStation::kBackup:
      return PathGroup::tr("电脑端备份");
    default:
      return PathGroup::tr("移动端备份");
  }
}

// Appends `part` after a "/" unless `text` already ends in one.
void appendPart(QString& text, const QString& part) {
  if (!text.endsWith('/')) text += '/';
  text += part;
}
}  // namespace

PathGroup::PathGroup(BrowserHost* host, SettingsStore* config, QObject* crumbFilter,
                     QWidget* parent)
    : QStackedWidget(parent), m_host(host), m_config(config), m_crumbFilter(crumbFilter) {
  // The height is fixed before `buildUi`, where the editor takes its own from `height()`.
  setFixedHeight(26);
  setMinimumSize(500, 26);
  buildUi();
}

PathGroup::~PathGroup() = default;

void PathGroup::buildUi() {
  m_crumbPage = new QWidget(this);
  m_editorPage = new QWidget(this);
  m_content = new QWidget;
  m_layout = new PathLayout(m_content);
  m_layout->setContentsMargins(0, 0, kEndBlank, 0);

  m_scroll = new QScrollArea(m_crumbPage);
  m_scroll->setWidget(m_content);
  // A resizable content widget is never narrower than its minimum width, so raising that minimum
  // widens the scroll range; `followEnd` depends on this.
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0);"));
  m_strip = m_scroll->horizontalScrollBar();
  // A slow layout may grow the strip after the timer has fired: follow it until the user scrolls.
  connect(m_strip, &QScrollBar::rangeChanged, this, [this] {
    if (m_followEnd) followEnd();
  });
  // A crumb cut at the strip's left edge gives no sign of those before it: "…" does.
  m_moreLeft = new PPushButton(QStringLiteral("…"), m_config ? m_config->dpiscale : 1.0);
  m_moreLeft->setFocusPolicy(Qt::NoFocus);
  m_moreLeft->hide();
  connect(m_moreLeft, &PPushButton::clicked, this, &PathGroup::onMoreLeft);
  // Showing "…" takes width from the scroll area beside it and so changes the range; the handler
  // above then brings the strip back to its end while `m_followEnd` holds.
  connect(m_strip, &QScrollBar::valueChanged, this,
          [this](int value) { m_moreLeft->setVisible(value > 0); });

  auto* crumbBox = new QHBoxLayout(m_crumbPage);
  crumbBox->setSpacing(1);
  crumbBox->setContentsMargins(0, 2, 0, 0);
  crumbBox->addWidget(m_moreLeft, 0, Qt::AlignTop);
  crumbBox->addWidget(m_scroll);

  m_editor = new QLineEdit(m_editorPage);
  m_editor->setObjectName(QStringLiteral("PathEdit"));
  m_editor->setFont(QFont(QStringLiteral("微软雅黑"), 10));
  m_editor->setFixedHeight(height());
  m_editor->setFocusPolicy(Qt::StrongFocus);
  m_editor->installEventFilter(this);
  connect(m_editor, &QLineEdit::returnPressed, this, &PathGroup::onReturn);
  auto* editorBox = new QHBoxLayout(m_editorPage);
  editorBox->setContentsMargins(0, 0, 0, 0);
  editorBox->addWidget(m_editor, 0, Qt::AlignTop);

  addWidget(m_crumbPage);
  addWidget(m_editorPage);
  setCurrentWidget(m_crumbPage);
}

void PathGroup::setDpiScale(double scale) {
  setFixedHeight(int(26 * scale));
  setMinimumSize(int(500 * scale), int(26 * scale));
  for (PPushButton* crumb : m_crumbs) crumb->setDpiScale(scale);
  m_moreLeft->setDpiScale(scale);
}

void PathGroup::refreshPath() {
  // Clearing comes first because it also zeroes `m_endExtra`, which `followEnd` would otherwise
  // subtract from the new row's range.
  clearCrumbs();
  buildCrumbs();
  m_followEnd = true;
  // After the layout has taken the new crumbs, so the maximum is the new one.
  QTimer::singleShot(kGotoEndDelayMs, this, &PathGroup::onBtnGotoEnd);
}

void PathGroup::restorePathButton() {
  if (currentWidget() == m_editorPage) showPathButton();
}

void PathGroup::showPathButton() { setCurrentWidget(m_crumbPage); }

void PathGroup::clearCrumbs() {
  if (m_crumbs.isEmpty()) return;
  m_endExtra = 0;
  m_content->setMinimumWidth(0);
  // `takeAt` hands over the layout item, so the widget and the item are both deleted here. The
  // pointers in `m_crumbs` dangle from then on until the list is cleared.
  while (QLayoutItem* item = m_layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      if (m_crumbFilter) widget->removeEventFilter(m_crumbFilter);
      delete widget;
    }
    delete item->layout();
    delete item;
  }
  m_crumbs.clear();
}

// True means that the row is settled and the paths are not to be split. That includes a category
// file type with no entry in the table: the row then stays empty and the buttons are hidden all
// the same.
bool PathGroup::buildCategoryCrumb(WorkStation workStation, FileType fileType) {
  if (workStation != WorkStation::kCategory || fileType == FileType::kMobileBackups) return false;
  static const struct {
    FileType type;
    const char* path;
    const char* label;
  } kCategories[] = {{FileType::kDocuments, "doc", "文档"},
                     {FileType::kPictures, "pic", "图片"},
                     {FileType::kAudio, "audio", "音乐"},
                     {FileType::kVideo, "video", "视频"}};
  for (const auto& c : kCategories) {
    if (c.type == fileType) addCrumb(QString::fromLatin1(c.path), tr(c.label), false);
  }
  emit undoRedoShown(false);
  return true;
}

void PathGroup::buildCrumbs() {
  QString work = m_host->currentArea();
  QString show = m_host->currentPath();
  const WorkStation workStation = m_host->currentWorkStation();
  if (buildCategoryCrumb(workStation, m_host->fileType())) return;

  const bool pcSafebox =
      workStation == WorkStation::kBackup && work.startsWith(QLatin1String("safebox"));
  // A PC client's safebox is shown as a folder inside the client: "safebox/u/x/" becomes
  // "backup/u/x/" here, and the insert at 2 below makes the row backup, u, safebox, x. `onClick`
  // reverses this.
  if (pcSafebox) {
    work.replace(QLatin1String("safebox"), QLatin1String("backup"));
    show.replace(QLatin1String("safebox"), QLatin1String("backup"));
  }
  static const QRegularExpression kSeparators(QStringLiteral("[/\\\\]"));
  QStringList w = work.split(kSeparators, Qt::SkipEmptyParts);
  QStringList s = show.split(kSeparators, Qt::SkipEmptyParts);
  emit undoRedoShown(workStation != WorkStation::kSafebox && !pcSafebox);
  // A pair that does not line up (nothing to split, more display than work parts, a safebox
  // path without its client) shows the root crumb alone and reads no missing part.
  if (w.isEmpty()) return;
  // The safebox case asks for two parts in both lists because the insert at 2 must not land past
  // the end of either.
  const bool aligned = !s.isEmpty() && (!pcSafebox || (w.size() >= 2 && s.size() >= 2));
  if (pcSafebox && aligned) {
    w.insert(2, QStringLiteral("safebox"));
    s.insert(2, tr("保险箱"));
  }
  // A work path may have more parts at its root than the display path. "/srv/data/docs/" gives
  // three and "share/docs/" two, so d is 1: the root crumb takes "srv/data", and display part 1
  // pairs with work part 2.
  const int d = std::abs(int(w.size()) - int(s.size()));
  if (!aligned || d >= w.size()) {
    addCrumb(w.first(), rootLabel(workStation), false);
    return;
  }
  addCrumb(QStringList(w.mid(0, d + 1)).join('/'), rootLabel(workStation), false);
  for (int i = 1; i < s.size(); ++i) {
    const int j = d + i;
    // Reached when the display path is longer by less than the work count: three work parts
    // against four give d = 1, and i = 2 already points past the last work part.
    if (j >= w.size()) break;
    // The root and client crumbs stay unmarked, so a click on them leaves the safebox for the
    // plain backup area.
    addCrumb(w[j], s[i], pcSafebox && i > 1);
  }
}

void PathGroup::addCrumb(const QString& path, const QString& label, bool pcSafebox) {
  // A skipped crumb would shift the places that `onClick` counts by. The split paths cannot cause
  // one, since empty parts are dropped there.
  if (path.isEmpty() || label.isEmpty()) return;
  auto* crumb = new PPushButton(label, m_config ? m_config->dpiscale : 1.0);
  crumb->setToolTip(displayName(label));
  crumb->setObjectName(path);
  crumb->setProperty("ignore", 1);
  crumb->setProperty(kPcSafebox, pcSafebox);
  crumb->setFocusPolicy(Qt::NoFocus);
  if (m_crumbFilter) crumb->installEventFilter(m_crumbFilter);
  connect(crumb, &PPushButton::clicked, this, &PathGroup::onClick);
  m_layout->addWidget(crumb);
  m_crumbs.append(crumb);
}

QString PathGroup::areaRoot() const {
  switch (m_host->currentWorkStation()) {
    case WorkStation::kCategory:
    case WorkStation::kBackup:
      return QStringLiteral("backup/");
    case WorkStation::kShare:
      return QStringLiteral("share/");
    case WorkStation::kSafebox:
      return QStringLiteral("safebox/");
    default:
      return QString();
  }
}

void PathGroup::onClick() {
  auto* clicked = qobject_cast<PPushButton*>(sender());
  const int index = m_crumbs.indexOf(clicked);
  // The last crumb is the folder already open, so a click on it emits nothing; the same holds for
  // a lone crumb.
  if (index < 0 || index == m_crumbs.size() - 1) return;
  const WorkStation workStation = m_host->currentWorkStation();
  if (index == 0) {
    emit pathChanged(areaRoot(), areaRoot(), workStation, PathChangedReason::kCrumb);
    return;
  }
  QString work, show;
  int from = 1;
  if (clicked->property(kPcSafebox).toBool()) {
    // For backup, u, safebox, x, y a click on x starts from "safebox/u" and the loop adds "/x".
    // The crumb at 2 is never appended, as the path already begins with "safebox"; a click on it
    // gives "safebox/u/".
    work = QStringLiteral("safebox/") + m_crumbs[1]->objectName();
    show = QStringLiteral("safebox/") + m_crumbs[1]->fullText();
    from = index == 2 ? index + 1 : 3;
  } else {
    work = m_crumbs[0]->objectName() + '/';
    // A shared folder's work path is absolute; the split dropped its leading "/".
    if (m_host->currentArea().startsWith('/')) work.prepend('/');
    // The root crumb's text is a translated label and no path part, so the display path starts
    // from the area's root instead.
    show = areaRoot();
  }
  for (int i = from; i <= index; ++i) {
    appendPart(work, m_crumbs[i]->objectName());
    appendPart(show, m_crumbs[i]->fullText());
  }
  if (!work.endsWith('/')) work += '/';
  if (!show.endsWith('/')) show += '/';
  emit pathChanged(work, show, workStation, PathChangedReason::kCrumb);
}

void PathGroup::onBtnGotoEnd() { followEnd(); }

// The strip's end, moved on to the start of the first crumb wholly in view: the blank after the
// last crumb grows by as much, so that no crumb is cut at the left edge.
void PathGroup::followEnd() {
  // Without the added blank the range is the same on every call, so the calls settle. With a
  // maximum of 300 and crumbs at 0, 120, 280 and 340 the blank is 40; the maximum grows to 340,
  // and the next call finds 300 and 40 again.
  const int end = m_strip->maximum() - m_endExtra;
  int extra = 0;
  if (end > 0) {
    for (const PPushButton* crumb : m_crumbs) {
      if (crumb->x() >= end) {
        extra = crumb->x() - end;
        break;
      }
    }
  }
  if (extra != m_endExtra) {
    // The new range comes back through rangeChanged.
    m_endExtra = extra;
    m_content->setMinimumWidth(extra > 0 ? m_layout->minimumSize().width() + extra : 0);
  }
  // The maximum may still be the old one here; the call from `rangeChanged` then finishes the
  // move.
  m_strip->setValue(m_strip->maximum());
}

// The crumb before the first in view, at the strip's left edge.
void PathGroup::onMoreLeft() {
  // Following has to stop first, or the next range change would pull the strip back to its end.
  m_followEnd = false;
  int to = 0;
  for (const PPushButton* crumb : m_crumbs) {
    // With crumbs at 0, 120 and 280 and the strip at 280, the last one passed is at 120.
    if (crumb->x() >= m_strip->value()) break;
    to = crumb->x();
  }
  m_strip->setValue(to);
}

bool PathGroup::eventFilter(QObject* watched, QEvent* event) {
  // The editor's own context menu takes the focus with the popup reason, and must not switch the
  // page away under it.
  if (watched == m_editor && event->type() == QEvent::FocusOut &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
    showPathButton();
    return true;
  }
  return QStackedWidget::eventFilter(watched, event);
}

void PathGroup::wheelEvent(QWheelEvent* event) {
  m_followEnd = false;
  const int delta = event->angleDelta().y();
  // Turning the wheel up moves the strip left, and so does a delta of 0. The scroll bar clamps the
  // value to its range.
  m_strip->setValue(m_strip->value() + (delta >= 0 ? -kWheelStep : kWheelStep));
  event->accept();
}

void PathGroup::enterEvent(QEvent*) { update(); }
void PathGroup::leaveEvent(QEvent*) { update(); }
