// The layout of the path bar's crumb strip: every item on one line at its own size hint, 10 px
// apart, never wrapped or shrunk. Owns its items.
#ifndef DESKTOP_BROWSER_PATH_LAYOUT_H_
#define DESKTOP_BROWSER_PATH_LAYOUT_H_

#include <QLayout>
#include <QList>

class PathLayout : public QLayout {
 public:
  explicit PathLayout(QWidget* parent = nullptr, int margin = 0);
  ~PathLayout() override;

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override;

  // Both: the sum of (item width + 10) by 26, plus twice the uniform margin (-1 when the four
  // margins differ).
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  bool hasHeightForWidth() const override { return false; }
  int heightForWidth(int width) const override;

 private:
  void doLayout(const QRect& rect, bool testOnly) const;

  QList<QLayoutItem*> m_items;
};

#endif  // DESKTOP_BROWSER_PATH_LAYOUT_H_
