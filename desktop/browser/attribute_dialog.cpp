/*
 * Shows an item's properties in two passes: at once from the record passed in, then from a request
 * thread's answer. The constructor's order carries this: buildLocation() sets the text that fill()
 * shows, buildUi() makes the labels that fill() and startRequests() write, and the requests come
 * last so that their placeholders replace the first values. A file's answer changes the name and
 * location and runs fill() again, while a folder's totals go straight to their labels. The host's
 * current work station decides the location's wording and whether a file is asked about at all.
 */
#include "desktop/browser/attribute_dialog.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/browser_resources.h"
#include "desktop/foundation/display_name.h"
#include "desktop/foundation/manage_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/widgets/spush_button.h"

namespace {
const char kCounting[] = "计算中...";
const QColor kValueColour(0xFB, 0xF9, 0xFD);
const QColor kCaptionColour(0x83, 0x81, 0x85);

// Only the WindowText role is changed, in a copy of the label's own palette, so its other colours
// stay.
void setTextColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}
}  // namespace

AttributeDialog::AttributeDialog(const Context& context, const VarnekPC::FileInfo& item,
                                 const QPixmap& icon, bool timeline, QWidget* parent)
    : SDragableShadowWidget(parent),
      m_context(context),
      m_item(item),
      m_timeline(timeline),
      m_icon(icon),
      m_scale(context.config ? context.config->dpiscale : 1.0) {
  initBrowserResources();
  buildLocation();
  setAttribute(Qt::WA_TranslucentBackground);
  // px() cuts off fractions: at scale 1.25 the drag height below is 38, from 38.75.
  setFixedSize(px(400), px(320));
  setShadowWidth(0);
  setDragHeight(px(31));
  buildUi();
  fill();
  startRequests();
}

AttributeDialog::~AttributeDialog() = default;

void AttributeDialog::buildLocation() {
  const QString show = m_item.showpath;
  const WorkStation work = m_context.host->currentWorkStation();
  // Only this branch sets m_areaName. onGetFileAttributes() relies on that: a name that is not
  // empty means the server's path needs the area put in front.
  if (show.startsWith(QLatin1String("backup/"))) {
    m_areaName = work == WorkStation::kBackup ? tr("电脑端备份") : tr("移动端备份");
    m_location = m_areaName + show.mid(6);  // keeps the "/" after "backup"
  } else if (show.startsWith(QLatin1String("share/"))) {
    // The cut keeps the slash, so "share/S/c.txt" contributes "/S/c.txt".
    m_location = tr("服务器端共享") + show.mid(5);
  } else if (show.startsWith(QLatin1String("safebox/"))) {
    m_location = tr("保险箱") + show.mid(7);
  } else {
    m_location = show;
  }
  // In the share area the item's own path replaces whatever the branches chose, so the "share/"
  // wording above shows only in other areas.
  if (work == WorkStation::kShare) m_location = m_item.path;
}

// The dialog's texts in points: the screen's DPI, from which the scale comes, grows them with
// the window.
QFont AttributeDialog::pointFont(int points, int weight) const {
  QFont font(QStringLiteral("微软雅黑"));
  font.setPointSize(points);
  font.setWeight(weight);
  return font;
}

QWidget* AttributeDialog::buildTitleBar() {
  auto* bar = new QWidget(this);
  bar->setFixedHeight(px(30));
  auto* row = new QHBoxLayout(bar);
  row->setSpacing(px(10));
  row->setContentsMargins(px(15), 0, px(15), 0);
  m_title = new QLabel(tr("属性"), bar);
  m_title->setObjectName(QStringLiteral("title"));
  m_title->setFixedSize(px(100), px(20));
  m_title->setFont(pointFont(11, QFont::Bold));
  setTextColour(m_title, kValueColour);
  m_close = new SPushButton(bar);
  // Exactly 1.5 still takes the ordinary images; only a larger scale takes the "_2x" ones.
  const QString suffix = m_scale > 1.5 ? QStringLiteral("_2x.png") : QStringLiteral(".png");
  m_closeImage = QStringLiteral(":/title/Title/close") + suffix;
  m_close->setNormalPixmap(m_closeImage);
  m_close->setHoverPixmap(QStringLiteral(":/title/Title/close_h") + suffix);
  m_close->setPressedPixmap(QStringLiteral(":/title/Title/close_p") + suffix);
  connect(m_close, &SPushButton::clicked, this, &AttributeDialog::myClose);
  row->addWidget(m_title, 0, Qt::AlignVCenter);
  // The stretch takes the free width and pushes the close button to the right edge.
  row->addStretch();
  row->addWidget(m_close, 0, Qt::AlignVCenter);
  return bar;
}

// Puts a caption and its value into one row widget and returns that widget, so that hiding or
// showing it moves both together. At scale 1.0 the value starts 115 pixels into the row: margin
// 20, caption 75, spacing 20. The value label, made as a child of the dialog, becomes the row's
// child here.
QWidget* AttributeDialog::addRow(QVBoxLayout* box, const QString& caption, QLabel* value,
                                 int captionHeight) {
  auto* rowWidget = new QWidget(this);
  auto* row = new QHBoxLayout(rowWidget);
  row->setSpacing(px(20));
  row->setContentsMargins(px(20), 0, 0, 0);
  auto* label = new QLabel(caption, rowWidget);
  label->setFixedSize(px(75), px(captionHeight));
  label->setFont(pointFont(9, 57));
  setTextColour(label, kCaptionColour);
  value->setParent(rowWidget);
  row->addWidget(label);
  row->addWidget(value);
  row->addStretch();
  box->addWidget(rowWidget);
  return rowWidget;
}

void AttributeDialog::buildUi() {
  auto makeValue = [this] {
    auto* value = new QLabel(this);
    // The fixed size matters beyond the layout: fill() elides to label->width() before the dialog
    // is ever shown, when no layout has run yet.
    value->setFixedSize(px(200), px(20));
    value->setFont(pointFont(9, 57));
    setTextColour(value, kValueColour);
    return value;
  };
  m_iconLabel = new QLabel(this);
  m_iconLabel->setFixedSize(px(26), px(26));
  m_nameLabel = makeValue();
  m_locationValue = makeValue();
  m_dirsValue = makeValue();
  m_filesValue = makeValue();
  m_sizeValue = makeValue();
  m_timeValue = makeValue();

  auto* box = new QVBoxLayout(this);
  box->setSpacing(10);
  // The margin of 1 leaves the border line drawn by paintEvent() uncovered and puts the title bar
  // exactly over its dark strip.
  box->setContentsMargins(1, 1, 1, 1);
  box->addWidget(buildTitleBar());
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(20);
  nameRow->setContentsMargins(20, 0, 0, 0);
  nameRow->addWidget(m_iconLabel);
  nameRow->addWidget(m_nameLabel);
  nameRow->addStretch();
  box->addLayout(nameRow);
  box->addSpacing(10);
  addRow(box, tr("位置"), m_locationValue, 20);
  m_dirsRow = addRow(box, tr("目录数"), m_dirsValue, 27);
  m_filesRow = addRow(box, tr("文件数"), m_filesValue, 20);
  addRow(box, tr("大小"), m_sizeValue, 27);
  addRow(box, tr("修改时间"), m_timeValue, 20);
  box->addStretch();
  // The two count rows stay hidden for a file; startRequests() shows them for a folder.
  m_dirsRow->hide();
  m_filesRow->hide();
}

// Runs once from the constructor and again after a file's answer, so it only overwrites labels and
// adds nothing.
void AttributeDialog::fill() {
  if (!m_icon.isNull()) {
    m_iconLabel->setPixmap(
        m_icon.scaled(px(26), px(26), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  // The label gets the text shortened in the middle, which keeps the start and the suffix
  // readable; the tooltip keeps it whole.
  const auto elide = [](QLabel* label, const QString& text) {
    const QString shown = displayName(text);
    label->setText(elidedText(shown, label->width(), label->font(), Qt::ElideMiddle));
    label->setToolTip(shown);
  };
  elide(m_nameLabel, m_item.name);
  elide(m_locationValue, m_location);
  // `sttime` only decides whether a timeline item's time is known; the time displayed is
  // `showtime` in either case.
  if (m_timeline && m_item.sttime < 1.0) {
    m_timeValue->setText(tr("未知时间"));
  } else {
    m_timeValue->setText(QDateTime::fromSecsSinceEpoch(qint64(m_item.showtime))
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  }
  // The clamp comes before the cast because converting a negative double to an unsigned type is
  // undefined.
  m_sizeValue->setText(formatByteSize(quint64(std::max(m_item.size, 0.0)), 2));
}

void AttributeDialog::startRequests() {
  const WorkStation work = m_context.host->currentWorkStation();
  // A folder is asked about in every area, the share area and the safebox included. Its path goes
  // out unchanged, unlike a file's below.
  if (m_item.isdir) {
    auto* thread = new GetDirAttributes(m_item.path, m_context.config, m_context.errorHandle);
    // Connections are made before start(), so a quick answer cannot be missed. With the dialog as
    // receiver, Qt drops the second connection when the dialog is destroyed, and the thread still
    // deletes itself.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &GetDirAttributes::myfinished, this, &AttributeDialog::getMsgFromThread);
    for (QLabel* value : {m_sizeValue, m_dirsValue, m_filesValue}) value->setText(tr(kCounting));
    m_dirsRow->show();
    m_filesRow->show();
    emit requestMade(thread);
    thread->start(QThread::InheritPriority);
  } else if (work != WorkStation::kShare && work != WorkStation::kSafebox) {
    QString path = m_item.path;
    // The request wants backslashes, so "backup/pc1/D/a.jpg" becomes "backup\pc1\D\a.jpg". The
    // change is made to a copy; m_item.path keeps its slashes.
    path.replace('/', '\\');
    auto* thread = new FileAttributesThread(path, m_context.config, m_context.errorHandle);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &FileAttributesThread::myfinished, this, &AttributeDialog::onGetFileAttributes);
    emit requestMade(thread);
    thread->start(QThread::InheritPriority);
  }
}

void AttributeDialog::onGetFileAttributes(QString path, QString name) {
  m_item.name = name;
  // The server's path has no leading separator, so one is added after the area name. Without an
  // area name the path stands alone.
  m_location = m_areaName.isEmpty() ? path : m_areaName + '\\' + path;
  fill();
}

void AttributeDialog::getMsgFromThread(double size, int dirs, int files) {
  m_size = size;
  m_dirs = dirs;
  m_files = files;
  // Only the size is clamped at 0; the counts are displayed as received, even negative ones.
  m_sizeValue->setText(formatByteSize(quint64(std::max(size, 0.0)), 2));
  m_dirsValue->setText(QString::number(dirs));
  m_filesValue->setText(QString::number(files));
}

// Finds a value label by its field's name. The match is exact, and an unknown name gives nullptr.
QLabel* AttributeDialog::valueLabel(const char* field) const {
  const QString f = QLatin1String(field);
  if (f == QLatin1String("name")) return m_nameLabel;
  if (f == QLatin1String("location")) return m_locationValue;
  if (f == QLatin1String("dirs")) return m_dirsValue;
  if (f == QLatin1String("files")) return m_filesValue;
  if (f == QLatin1String("size")) return m_sizeValue;
  if (f == QLatin1String("time")) return m_timeValue;
  return nullptr;
}

std::unique_ptr<AttributeDialog> AttributeDialog::forSelection(
    const Context& context, const VarnekPC::FileInfoList& selection, QWidget* parent) {
  if (selection.size() != 1) return nullptr;
  const VarnekPC::FileInfo& item = selection.first();
  const QString icon = item.isdir
                           ? QStringLiteral(":/iconview/IconView/folder.png")
                           : context.host->iconForIconView(QFileInfo(item.name).suffix().toLower());
  // `timeline` is false here, so a dialog made from a selection shows `showtime` whatever `sttime`
  // holds.
  return std::make_unique<AttributeDialog>(context, item, QPixmap(icon), false, parent);
}

void AttributeDialog::attribute(const Context& context, const VarnekPC::FileInfoList& selection,
                                QWidget* parent) {
  // exec() returns once the dialog is closed, and the unique_ptr then destroys it.
  if (auto dialog = forSelection(context, selection, parent)) dialog->exec();
}

void AttributeDialog::paintEvent(QPaintEvent* event) {
  SDragableShadowWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(QColor(0, 0, 0));
  painter.setBrush(QColor(0x33, 0x31, 0x34));
  // A one-pixel pen draws an outline one pixel wider and higher than the rectangle given, hence
  // the -1 to stay inside the widget.
  painter.drawRect(0, 0, width() - 1, height() - 1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x05, 0x05, 0x05));
  // Without a pen the fill is exactly the size given, so the strip leaves the border free on the
  // left, right and top.
  painter.drawRect(1, 1, width() - 2, px(30));
}
