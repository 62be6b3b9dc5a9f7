// Paints the icon view's cells with the model's own selection frame: a rounded box behind the
// item and its border again on top. Reads the row's flag through FileModel::fileAt.
#ifndef DESKTOP_BROWSER_FILE_DELEGATE_H_
#define DESKTOP_BROWSER_FILE_DELEGATE_H_

#include <QPointer>
#include <QStyledItemDelegate>

class QAbstractItemView;

class FileDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // `view` shows a FileModel; the delegate has no QObject parent.
  explicit FileDelegate(QAbstractItemView* view);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  QPointer<QAbstractItemView> m_view;
};

#endif  // DESKTOP_BROWSER_FILE_DELEGATE_H_
