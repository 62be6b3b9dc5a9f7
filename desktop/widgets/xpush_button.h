// The checkable entry of the left navigation: an icon, a text, a blue fill when checked and an
// optional up or down arrow after the text. Sizes follow its own scale (`setDpiScale`); the
// caller sets the button's size. Keeps QPushButton's press, release, click and toggle signals.
// Window thread only.
#ifndef DESKTOP_WIDGETS_XPUSH_BUTTON_H_
#define DESKTOP_WIDGETS_XPUSH_BUTTON_H_

#include <QFont>
#include <QPen>
#include <QPixmap>
#include <QPushButton>

class SettingsStore;

class XPushButton : public QPushButton {
  Q_OBJECT

 public:
  // The scale starts at `config`'s `dpiscale` (1 without a store); icons are scaled only by
  // `setDpiScale`.
  explicit XPushButton(SettingsStore* config, QWidget* parent = nullptr);
  ~XPushButton() override;

  void setNormalIcon(const QString& path);
  void setHoverIcon(const QString& path);
  void setPressedIcon(const QString& path);
  void setDisabledIcon(const QString& path);
  void setCheckedIcon(const QString& path);
  void setButtonText(const QString& text);
  void setDpiScale(double scale);
  void setArrowEnabled(bool enabled);
  void updateArrowPixmap();

  int state() const { return m_state; }
  const QPixmap& arrowPixmap() const { return m_arrow; }
  const QFont& buttonFont() const { return m_font; }

 public slots:
  void onToggled(bool checked);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  enum Icon { Normal, Hover, Pressed, Disabled, Checked, IconCount };
  void loadIcon(Icon which, const QString& path);

  SettingsStore* m_config;
  QFont m_font;
  QPen m_firstPen;
  QPen m_secondPen;
  QString m_iconPaths[IconCount];
  QPixmap m_icons[IconCount];
  QString m_text;
  bool m_arrowEnabled = false;
  QString m_upArrowPath, m_downArrowPath;
  QPixmap m_arrow;
  int m_state = 0;
  bool m_pressed = false;
  double m_scale = 1.0;
};

#endif  // DESKTOP_WIDGETS_XPUSH_BUTTON_H_
