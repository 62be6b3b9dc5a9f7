// The header row of a timeline group: caption, arrow and a thin line. Presses go on to the page
// (for its rubber band) after a plain press has reported the click. Window thread only.
#ifndef DESKTOP_BROWSER_TIME_AXIS_TITLE_WIDGET_H_
#define DESKTOP_BROWSER_TIME_AXIS_TITLE_WIDGET_H_

#include <QWidget>

class QLabel;

class TimeAxisTitleWidget : public QWidget {
  Q_OBJECT

 public:
  // `scale` is the program's display scale at construction.
  TimeAxisTitleWidget(const QString& text, QWidget* parent, double scale = 1.0);

  void setDpiScale(double factor);
  QLabel* textLabel() const { return m_text; }
  QWidget* line() const { return m_line; }
  QString arrowImage() const { return m_arrowImage; }

 signals:
  void OnClickedSignal(QString objName, bool expanded);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void applyFont(double factor);
  void applyArrow(double factor);
  void forward(QMouseEvent* event);

  QLabel* m_text;
  QLabel* m_arrow;
  QWidget* m_line;
  QString m_arrowImage;
};

#endif  // DESKTOP_BROWSER_TIME_AXIS_TITLE_WIDGET_H_
