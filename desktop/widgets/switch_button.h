// The animated on/off switch: a rounded track, a white knob and "开启" or "关闭" beside it. A left
// click turns the state at once and slides the knob in 10-ms ticks; `statusChanged` follows when
// the knob arrives. `setChecked` moves the knob at once and announces nothing. Window thread only.
#ifndef DESKTOP_WIDGETS_SWITCH_BUTTON_H_
#define DESKTOP_WIDGETS_SWITCH_BUTTON_H_

#include <QString>
#include <QWidget>

class QTimer;
class SettingsStore;

class SwitchButton : public QWidget {
  Q_OBJECT

 public:
  // Sizes and painting follow `config`'s `dpiscale` (1 without a store); the store must outlive
  // the switch.
  explicit SwitchButton(SettingsStore* config, QWidget* parent = nullptr);
  ~SwitchButton() override;

  bool isChecked() const { return m_checked; }
  void setChecked(bool checked);
  void setDpiScale(double scale);

  int trackWidth() const { return m_trackWidth; }
  int knobMargin() const { return m_knobMargin; }
  int knobPosition() const { return m_knobPos; }
  int textGap() const { return m_textGap; }
  bool isAnimating() const { return m_animating; }
  QTimer* animationTimer() const { return m_timer; }

 signals:
  void statusChanged(bool checked);

 public slots:
  // One animation tick.
  void OnTimerRun();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  double scale() const;

  SettingsStore* m_config;
  int m_trackWidth = 38;
  bool m_checked = false;
  int m_knobMargin = 4;
  int m_knobPos = 0;
  int m_step = 0;
  int m_target = 0;
  QTimer* m_timer;
  bool m_animating = false;
  int m_textGap = 5;
  QString m_onText;
  QString m_offText;
};

#endif  // DESKTOP_WIDGETS_SWITCH_BUTTON_H_
