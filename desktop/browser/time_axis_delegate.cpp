/*
 * Paints the timeline's cells and keeps finished ones as images, so that an unchanged cell is
 * copied instead of drawn again. For each cell, paint looks for the QImage behind the painter,
 * builds a key from the cell's inputs and the pixel beneath it, and either copies a kept image or
 * draws the cell and copies the result out of the target. Where the pixels can't be reached or the
 * decoration can't be identified, it draws directly. The key must be built before drawing, since
 * drawing changes the background pixel it reads.
 */
#include "desktop/browser/time_axis_delegate.h"

#include <QCache>
#include <QIcon>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include "desktop/browser/time_axis_list_model.h"

namespace {

// Everything that changes a cell's pixels: what the model gives for it, the view's options, and
// the pixel beneath the cell's corner, standing for the background it was drawn over.
struct CellKey {
  QString text;
  QString font;
  qint64 icon = 0;
  qint64 palette = 0;
  quintptr widget = 0;
  QSize size;
  QSize decoration;
  int state = 0;
  int layout = 0;
  QRgb background = 0;
  bool selected = false;

  // Anything new that affects a cell's look must be added here as well as to keyOf, or two
  // different cells would share one image.
  bool operator==(const CellKey& o) const {
    return text == o.text && font == o.font && icon == o.icon && palette == o.palette &&
           widget == o.widget && size == o.size && decoration == o.decoration && state == o.state &&
           layout == o.layout && background == o.background && selected == o.selected;
  }
};

// Font, sizes and layout are left out of the hash: equal keys still hash alike, and operator==
// separates keys that differ only in those.
uint qHash(const CellKey& key, uint seed = 0) {
  return ::qHash(key.text, seed) ^ ::qHash(key.icon, seed) ^ ::qHash(key.palette, seed) ^
         ::qHash(key.widget, seed) ^ uint(key.state) ^ (uint(key.selected) << 31) ^ key.background;
}

// The cache key of a decoration, 0 for none, -1 for one that has none.
qint64 decorationKey(const QVariant& value) {
  switch (value.userType()) {
    case QMetaType::UnknownType:
      return 0;
    case QMetaType::QPixmap:
      return qvariant_cast<QPixmap>(value).cacheKey();
    case QMetaType::QImage:
      return qvariant_cast<QImage>(value).cacheKey();
    case QMetaType::QIcon:
      return qvariant_cast<QIcon>(value).cacheKey();
    default:
      // A decoration of another type, such as a QColor, has no cache key to compare, so the
      // negative value makes paint bypass the cache.
      return -1;
  }
}

CellKey keyOf(const QStyleOptionViewItem& option, const QModelIndex& index, QRgb background) {
  CellKey key;
  key.text = index.data(Qt::DisplayRole).toString();
  key.icon = decorationKey(index.data(Qt::DecorationRole));
  const QVariant font = index.data(Qt::FontRole);
  // A font from the model takes the attributes it leaves unset from the option's font, so the key
  // describes the font resulting from both.
  key.font = (font.isValid() ? qvariant_cast<QFont>(font).resolve(option.font) : option.font).key();
  key.palette = option.palette.cacheKey();
  key.widget = quintptr(option.widget);
  key.size = option.rect.size();
  key.decoration = option.decorationSize;
  key.state = int(option.state);
  key.layout = index.data(Qt::TextAlignmentRole).toInt() ^ (int(option.displayAlignment) << 8) ^
               (int(option.textElideMode) << 16) ^ (int(option.features) << 20) ^
               (int(option.decorationPosition) << 28);
  key.background = background;
  const auto* model = qobject_cast<const TimeAxisListModel*>(index.model());
  key.selected = model && model->isSelected(index.row());
  return key;
}

}  // namespace

struct TimeAxisCellCache::Cells {
  // The limit is 24 MiB; beyond it QCache drops the least recently used cells.
  QCache<CellKey, QImage> kept{24 * 1024};  // cost in KiB
};

TimeAxisCellCache::TimeAxisCellCache() : m_kept(std::make_unique<Cells>()) {}

TimeAxisCellCache::~TimeAxisCellCache() = default;

void TimeAxisCellCache::setEnabled(bool enabled) {
  m_enabled = enabled;
  m_kept->kept.clear();
}

void TimeAxisCellCache::clear() { m_kept->kept.clear(); }

int TimeAxisCellCache::size() const { return m_kept->kept.size(); }

// Returns the image being painted on, or null unless copying pixels would give the same result as
// drawing. The rectangle in image coordinates counts only when the result is non-null. With a
// translation of (20, 50), a 100 by 80 cell at the origin maps to (20, 50); on an image 110 wide
// it would end at 120, so null is returned.
QImage* timeAxisPaintTarget(QPainter* painter, const QRect& rect, QRect* onImage) {
  if (painter->opacity() != 1.0 ||
      painter->compositionMode() != QPainter::CompositionMode_SourceOver)
    return nullptr;
  QPaintEngine* engine = painter->paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster) return nullptr;
  QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return nullptr;
  const QTransform transform = painter->deviceTransform();
  // The transform types are ordered by complexity, so this turns away scaling, rotation and
  // anything beyond.
  if (transform.type() > QTransform::TxTranslate) return nullptr;
  auto* image = static_cast<QImage*>(device);
  *onImage = transform.mapRect(rect);
  return image->rect().contains(*onImage) ? image : nullptr;
}

// Only what was drawn whole may be kept: clipping would have left parts of it out.
bool timeAxisDrawnWhole(QPainter* painter, const QRect& rect, const QRect& onImage) {
  // The system clip is in device coordinates and is compared with onImage, while the painter's own
  // clip is logical and is compared with rect. An empty system clip means no limit. If it covers
  // the top 60 rows of a 100-row cell, 40 rows remain and the cell is not kept.
  const QRegion system = painter->paintEngine()->systemClip();
  if (!system.isEmpty() && !(QRegion(onImage) - system).isEmpty()) return false;
  return !painter->hasClipping() || (QRegion(rect) - painter->clipRegion()).isEmpty();
}

void TimeAxisDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QRect onImage;
  QImage* target =
      m_cells->enabled() ? timeAxisPaintTarget(painter, option.rect, &onImage) : nullptr;
  if (!target) {
    paintDirect(painter, option, index);
    return;
  }
  const CellKey key = keyOf(option, index, target->pixel(onImage.topLeft()));
  if (key.icon < 0) {
    paintDirect(painter, option, index);
    return;
  }
  QCache<CellKey, QImage>& kept = m_cells->m_kept->kept;
  if (const QImage* cell = kept.object(key)) {
    // The kept image already contains its background, so it replaces the pixels instead of
    // blending. Going back to SourceOver restores the painter's mode, because timeAxisPaintTarget
    // accepts no other.
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->drawImage(option.rect.topLeft(), *cell);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    return;
  }
  paintDirect(painter, option, index);
  if (!timeAxisDrawnWhole(painter, option.rect, onImage)) return;
  auto* cell = new QImage(target->copy(onImage));
  // The cache owns the image from here and may delete it at once if it exceeds the limit, so it
  // must not be used afterwards. A 120 by 120 cell at 4 bytes a pixel costs 56; the minimum of 1
  // keeps tiny cells from counting as free.
  kept.insert(key, cell, qMax(1, int(cell->sizeInBytes() / 1024)));
}

void TimeAxisDelegate::paintDirect(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const auto* model = qobject_cast<const TimeAxisListModel*>(index.model());
  QStyleOptionViewItem copy(option);
  // Selection comes from the model and is drawn below as a rounded fill; clearing the flag keeps
  // the style from adding its own highlight.
  copy.state &= ~QStyle::State_Selected;
  copy.palette.setColor(QPalette::Text, QColor(0xDF, 0xDC, 0xE1));
  if (model && model->isSelected(index.row())) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor("#4A81FD"));
    painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 4, 4);
    painter->restore();
    copy.palette.setColor(QPalette::Text, Qt::white);
  }
  QStyledItemDelegate::paint(painter, copy, index);
}
