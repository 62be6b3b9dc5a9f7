// A picture button drawn from up to four images by state (normal, hover, pressed, disabled).
// It emits `clicked`(false) on a left click inside it and never `pressed`, `released` or
// `toggled`, because it handles press and release itself. Window thread only.
#ifndef DESKTOP_WIDGETS_SPUSH_BUTTON_H_
#define DESKTOP_WIDGETS_SPUSH_BUTTON_H_

#include <QPixmap>

#include "desktop/widgets/detail/press_button.h"

class SPushButton : public widgets_detail::PressButton {
  Q_OBJECT

 public:
  explicit SPushButton(QWidget* parent = nullptr);
  ~SPushButton() override;

  // The normal image also fixes the button's size; a path that does not load leaves a null
  // image and nothing is drawn for it.
  void setNormalPixmap(const QString& path);
  void setHoverPixmap(const QString& path);
  void setPressedPixmap(const QString& path);
  void setDisabledPixmap(const QString& path);
  void resetState();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const QPixmap& currentPixmap() const;

  QString m_normalPath, m_hoverPath, m_pressedPath, m_disabledPath;
  QPixmap m_normal, m_hover, m_pressedImage, m_disabled;
  QSize m_size;
};

#endif  // DESKTOP_WIDGETS_SPUSH_BUTTON_H_
