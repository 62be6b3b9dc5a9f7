/*
 * Wraps the stock item painting in a selection frame, taking the flag from the FileModel behind
 * the view, not from the view's own selection state.
 */
#include "desktop/browser/file_delegate.h"

#include <QAbstractItemView>
#include <QPainter>

#include "desktop/browser/file_model.h"

FileDelegate::FileDelegate(QAbstractItemView* view) : QStyledItemDelegate(nullptr), m_view(view) {}

void FileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  if (!index.isValid() || !m_view) return;
  const auto* model = qobject_cast<const FileModel*>(m_view->model());
  if (!model || index.row() < 0 || index.row() >= model->rowCount()) return;
  const bool selected = model->fileAt(index.row()).selected;

  QStyleOptionViewItem item(option);
  const QVariant foreground = index.data(Qt::ForegroundRole);
  const QColor textColor =
      foreground.canConvert<QBrush>() ? foreground.value<QBrush>().color() : QColor();
  // Styles draw a selected item's text in HighlightedText, so the row's own foreground goes there
  // and selection leaves its colour alone.
  item.palette.setBrush(QPalette::All, QPalette::HighlightedText, QBrush(textColor));

  // A 1-pixel outline reaches one pixel past its rectangle: in a cell 100 wide, a frame 99 wide
  // covers columns 0 to 99.
  const QRect frame = option.rect.adjusted(0, 0, -1, -1);
  const QPen pen(QColor("#3C5389"), 1, Qt::SolidLine);
  if (selected) {
    painter->save();
    painter->setPen(pen);
    painter->setBrush(QColor("#2C3449"));
    painter->drawRoundedRect(frame, 4, 4, Qt::AbsoluteSize);
    painter->restore();
  }
  QStyledItemDelegate::paint(painter, item, index);
  if (selected) {
    painter->save();
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(frame, 4, 4, Qt::AbsoluteSize);
    painter->restore();
  }
}
