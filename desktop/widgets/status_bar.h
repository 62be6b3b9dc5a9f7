// The thin bar under the file views: one line of status text, optionally cleared after a
// time-out, and a small spinner while a list loads. Window thread only.
#ifndef DESKTOP_WIDGETS_STATUS_BAR_H_
#define DESKTOP_WIDGETS_STATUS_BAR_H_

#include <QWidget>

class QLabel;
class QTimer;

// The spinner: 24 x 24 px, two crossed ellipses that swell to a disc and back in 16 frames of
// 100 ms.
class SLoadingWidget : public QWidget {
  Q_OBJECT

 public:
  explicit SLoadingWidget(QWidget* parent = nullptr);
  ~SLoadingWidget() override;

  // Shows the spinner from frame 0 and (re)starts its timer.
  void start();
  // Hides it and stops the timer.
  void stop();

  int frame() const { return m_frame; }
  QTimer* timer() const { return m_timer; }

 public slots:
  // One tick: the next frame.
  void myupdate();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_frame = 0;
  QTimer* m_timer;
};

class StatusBar : public QWidget {
  Q_OBJECT

 public:
  explicit StatusBar(QWidget* parent = nullptr);
  ~StatusBar() override;

  // Shows `text`, cut at its right end to the bar's width less 150 px. A `timeoutMs` above 0
  // clears it after that time; any other value keeps it until it is replaced (a pending clear
  // is cancelled).
  void showStatus(const QString& text, int timeoutMs);
  void setDpiScale(double scale);

  QLabel* label() const { return m_label; }
  SLoadingWidget* spinner() const { return m_loading; }
  QTimer* messageTimer() const { return m_timer; }

 public slots:
  void setStatusText(const QString& text);
  // Shown for 3000 ms.
  void setStatusPushText(const QString& text);
  void loadingBegin();
  void loadingEnd();
  void timeOut();

 protected:
  void enterEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* m_label;
  SLoadingWidget* m_loading;
  QTimer* m_timer;
};

#endif  // DESKTOP_WIDGETS_STATUS_BAR_H_
