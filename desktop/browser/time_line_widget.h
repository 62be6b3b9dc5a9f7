// The timeline's year and month index (or one entry per artist or album): a click asks the page
// to scroll to that group; the page's scrolling highlights the group at the top. Which entries
// there are and where they go is TimeAxisIndex's; this widget shows them. Window thread.
#ifndef DESKTOP_BROWSER_TIME_LINE_WIDGET_H_
#define DESKTOP_BROWSER_TIME_LINE_WIDGET_H_

#include <QImage>
#include <QMap>
#include <QTreeWidget>

#include "desktop/browser/time_axis_layout.h"

class TimeLineWidget : public QTreeWidget {
  Q_OBJECT

 public:
  explicit TimeLineWidget(QWidget* parent = nullptr, double scale = 1.0);

  void setGroupMode(bool byTime) {
    m_index.setGroupByTime(byTime);
    forgetHighlight();
  }
  const TimeAxisIndex& index() const { return m_index; }
  void addDateKey(const QString& key);
  void clearDates();
  void setDpiScale(double factor);
  void selectFirstYear();
  void highlightDate(const QString& key);
  void clearClickFlag() { clickFlag = false; }
  bool isClickFlagSet() const { return clickFlag; }
  // The row the last bringing-into-view asked for (the bar may clamp it); -1 before any.
  int lastScrollRow() const { return m_lastScrollRow; }

 public slots:
  void OnItemClickedSlot(QTreeWidgetItem* item, int column);
  void ShowContextMenu(const QPoint& pos);

 signals:
  void OnViewPositionChanged(QString key);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QTreeWidgetItem* makeEntry(const QString& text, const QString& key) const;
  void showSelection();
  QSize entrySize() const;
  QTreeWidgetItem* entryOf(const QString& key, QTreeWidgetItem** year) const;
  bool isOnlyHighlight(QTreeWidgetItem* entry) const;
  QString paintKey(QRgb background) const;
  void forgetHighlight() {
    m_highlightedKey.clear();
    m_highlighted = nullptr;
  }

  TimeAxisIndex m_index;
  bool clickFlag = false;
  double m_scale;
  int m_lastScrollRow = -1;
  // The last highlight asked for and its entry, so a repeated one is found without a search.
  QString m_highlightedKey;
  QTreeWidgetItem* m_highlighted = nullptr;
  // The pixels of the last whole paint and what they showed.
  QImage m_painted;
  QString m_paintedKey;
};

#endif  // DESKTOP_BROWSER_TIME_LINE_WIDGET_H_
