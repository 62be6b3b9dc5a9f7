// The overlay's painting: the dark frame of every page, the guide's cards and the sign-out text.
#include <qrencode.h>

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "desktop/foundation/utilities.h"
#include "desktop/shell/overlays/mask_host.h"
#include "desktop/shell/overlays/mask_widget.h"

namespace {

// The first pair of digits is the alpha: 0x7D is 125 of 255, so roughly half of the window shows
// through.
const QColor kDim(QStringLiteral("#7D050505"));
const QColor kCard(0xF1, 0xF1, 0xF1);
const QColor kTitle(0x30, 0x30, 0x30);
const QColor kText(0x4E, 0x4E, 0x4E);
// The least room between a card's text and the card's side, at scale 1.
constexpr double kCardMargin = 10;

// One card of guide pages 1 to 4. A null `secondLine` means a single line of text, which
// `paintEntryPage()` places differently from a pair.
struct EntryPage {
  const char* title;
  const char* text;
  const char* secondLine;
};

// Ordered as the pages are and indexed by `page` less 1, so page 3 reads element 2. A change to
// the order of the enum has to be made here too.
const EntryPage kEntryPages[4] = {
    {"电脑端备份", "您可以从这里查看不同电脑客户端备份的内容", nullptr},
    {"移动端备份", "移动端备份可以查看所有移动设备备份的内容", nullptr},
    {"保险箱", "保险箱功能可以保护您的隐私数据", nullptr},
    {"服务器端共享", "通过拖拽目标文件/文件夹到“服务器端共享”", "就可以进行快速分享"},
};

}  // namespace

// The default covers page 4. The callers ask on pages 1 to 4 only, so other pages do not get here.
QRect MaskWidget::guideEntryRect() const {
  switch (static_cast<OverlayPage>(page)) {
    case OverlayPage::kGuidePcBackup:
      return m_host->pcBackupEntryRect();
    case OverlayPage::kGuideMobileBackup:
      return m_host->mobileBackupEntryRect();
    case OverlayPage::kGuideSafebox:
      return m_host->safeboxEntryRect();
    default:
      return m_host->shareEntryRect();
  }
}

// A text wider than its box less the card's margin (a long product name in a half-card column)
// is drawn a pixel size smaller at a time until it fits, rather than running into the card's edge.
void MaskWidget::paintCentred(QPainter& painter, const QRectF& box, const QString& text, int weight,
                              double fontScale, const QColor& colour) {
  QFont font = dpiFont(fontScale, weight);
  // A half-card column 220 wide leaves 200 at scale 1 and, being 440 wide, 400 at scale 2.
  const double room = box.width() - 2 * kCardMargin * m_scale;
  // The metrics are rebuilt on each pass because the font has changed. The floor of 8 px ends the
  // loop even for a text that still does not fit.
  while (font.pixelSize() > 8 && QFontMetricsF(font).horizontalAdvance(text) > room)
    font.setPixelSize(font.pixelSize() - 1);
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(box, Qt::AlignCenter, text);
}

void MaskWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kDim);
  QPainterPath path;
  path.addRect(rect());
  const bool entryPage =
      page >= code(OverlayPage::kGuidePcBackup) && page <= code(OverlayPage::kGuideShare);
  if (entryPage) {
    // The entry is taken anew at every repaint: the column may have changed since.
    QPainterPath entry;
    entry.addRect(guideEntryRect());
    // Cutting the entry out of the path leaves its pixels unpainted, so the main window shows
    // through at full brightness.
    path = path.subtracted(entry);
    painter.setClipPath(path);
  }
  painter.drawPath(path);
  if (page == code(OverlayPage::kGuideDownload)) {
    paintPage0(painter);
  } else if (page <= code(OverlayPage::kGuideShare)) {
    // The clip served the dim frame. It is lifted so that the pointer and card are drawn whole
    // even where they would reach over the entry.
    painter.setClipping(false);
    paintEntryPage(painter);
  } else if (page == code(OverlayPage::kSigningOut)) {
    // Centred on its own width: the fixed start of 75 px fits one font at one scale only.
    const QFont font = dpiFont(m_scale, 75);
    const QString text = tr("登出中，请稍候。");
    painter.setFont(font);
    painter.setPen(QColor(0xDF, 0xDC, 0xE1));
    // A point given to `drawText()` is the baseline's start, not the text's top. With a height of
    // 698 at scale 1 the baseline lies at 349 - 10 = 339.
    painter.drawText(QPointF((width() - QFontMetrics(font).horizontalAdvance(text)) / 2.0,
                             height() / 2 - 10 * m_scale),
                     text);
  }
}

void MaskWidget::paintPage0(QPainter& painter) {
  const double s = m_scale;
  const QPointF o = cardRect.topLeft();
  // Turns card units at scale 1 into overlay pixels. With the card at (1018, 180) and scale 2,
  // `box(220, 60, 220, 20)` starts at (1458, 300) and measures 440 x 40.
  auto box = [&](double x, double y, double w, double h) {
    return QRectF(o.x() + x * s, o.y() + y * s, w * s, h * s);
  };
  painter.setPen(Qt::NoPen);
  painter.setBrush(kCard);
  painter.drawRoundedRect(cardRect, 10, 10);
  // The pointer takes its x from the title bar's button and its y from the card, with fixed
  // offsets that do not follow the scale.
  painter.drawPixmap(m_host->appDownButtonPos().x() - 25, cardRect.y() - 34, m_pointer2);
  paintCentred(painter, box(0, 10, 440, 20), tr("请下载并安装客户端软件，以快速安全地访问"), 75, s,
               kTitle);
  paintCentred(painter, box(0, 30, 440, 20),
               tr("服务器端设备上的文档，还可以进行自动备份和快速分享"), 75, s, kTitle);
  paintCentred(painter, box(0, 60, 220, 20), tr("移动客户端"), 57, s, kText);
  paintCentred(painter, box(220, 60, 220, 20), tr("电脑客户端"), 57, s, kText);
  paintCentred(painter, box(0, 180, 220, 20), tr("使用手机上的二维码扫描软件"), 57, s - 0.25,
               kText);
  paintCentred(painter, box(0, 200, 220, 20), tr("扫描直接下载VarnekTessaly客户端"), 57, s - 0.25,
               kText);
  paintCentred(painter, box(220, 180, 220, 20), tr("复制下载链接后，发送给其他"), 57, s - 0.25,
               kText);
  paintCentred(painter, box(220, 200, 220, 20), tr("windows电脑下载VarnekTessaly客户端"), 57,
               s - 0.25, kText);
  painter.setPen(kText);
  const double middle = o.x() + cardRect.width() / 2;
  painter.drawLine(QPointF(middle, o.y() + 70 * s), QPointF(middle, o.y() + 220 * s));
  // Without a code the page is still complete apart from the white square: the card, texts and
  // dividing line are already drawn.
  if (!qrReady || m_qrCode == nullptr || m_qrCode->data == nullptr) return;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xFF, 0xFF, 0xFF));
  painter.drawRect(box(65, 90, 90, 90));
  painter.setBrush(QColor(0x33, 0x33, 0x33));
  // The code fills 80 of the square's 90 units, which leaves a white edge of 5 all round. A code
  // 25 modules wide gets 80 / 25 = 3.2 px a module at scale 1.
  paintQrModules(painter, m_qrCode.get(), QPointF(o.x() + 70 * s, o.y() + 95 * s),
                 80 * s / m_qrCode->width);
}

void MaskWidget::paintEntryPage(QPainter& painter) {
  const double s = m_scale;
  const QRect r = guideEntryRect();
  const int imageX = r.x() + r.width() + 50;
  int imageY = 0;
  if (page == code(OverlayPage::kGuidePcBackup)) {
    imageY = (r.y() + r.height()) / 2 + 25;
  } else if (page == code(OverlayPage::kGuideMobileBackup)) {
    // On page 2 the pointer's lower edge meets the middle of the entry; on pages 3 and 4 the
    // pointer is centred on it.
    imageY = r.y() + r.height() / 2 - m_pointer.height();
  } else {
    imageY = r.y() + r.height() / 2 - m_pointer.height() / 2;
  }
  painter.drawPixmap(imageX, imageY, m_pointer);
  const double cardX = imageX + m_pointer.width();
  // Page 1 lines the card up with the entry's top. The others centre it, 92.5 being half of 185:
  // an entry at y 290 and 40 high gives 310 - 92.5 = 217.5 at scale 1.
  const double cardTop =
      page == code(OverlayPage::kGuidePcBackup) ? r.y() : r.y() + r.height() / 2 - 92.5 * s;
  painter.setPen(Qt::NoPen);
  painter.setBrush(kCard);
  painter.drawRoundedRect(QRectF(cardX, cardTop, 350 * s, 185 * s), 10, 10);
  // The row is moved while painting because the card's place depends on the entry's current
  // rectangle, so the buttons follow when the column changes.
  m_buttonRow->move(int(cardX), int(cardTop + 105 * s));
  // The index stays within 0 to 3 because `paintEvent()` calls this for pages 1 to 4 only.
  const EntryPage& texts = kEntryPages[page - code(OverlayPage::kGuidePcBackup)];
  paintCentred(painter, QRectF(cardX, cardTop, 350 * s, 60 * s), tr(texts.title), 75, s, kTitle);
  if (texts.secondLine == nullptr) {
    paintCentred(painter, QRectF(cardX, cardTop + 60 * s, 350 * s, 40 * s), tr(texts.text), 57, s,
                 kText);
    return;
  }
  // Two lines of 20 fill 65 to 105, ending where the button row begins. A single line is centred
  // in the 40 from 60 to 100 instead.
  paintCentred(painter, QRectF(cardX, cardTop + 65 * s, 350 * s, 20 * s), tr(texts.text), 57, s,
               kText);
  paintCentred(painter, QRectF(cardX, cardTop + 85 * s, 350 * s, 20 * s), tr(texts.secondLine), 57,
               s, kText);
}
