// The uninstaller's confirmation: asks for the complete removal and notes that the backed-up
// data stays. The caller runs it with `exec()` and reads the two fields afterwards.
#ifndef UNINSTALLER_UN_BIND_WIDGET_H_
#define UNINSTALLER_UN_BIND_WIDGET_H_

#include "desktop/widgets/sdragable_shadow_widget.h"

class QPushButton;
class SPushButton;

class UnBindWidget : public SDragableShadowWidget {
  Q_OBJECT

 public:
  explicit UnBindWidget(QWidget* parent);

  int confirmed = 0;  // 1 after "确认"
  int cancelled = 1;  // 0 after "确认"; any other way out leaves 1

  QPushButton* confirmButton() const { return m_confirmButton; }
  QPushButton* cancelButton() const { return m_cancelButton; }
  SPushButton* closeButton() const { return m_closeButton; }

 protected:
  void enterEvent(QEvent* event) override;
  // A press outside closes it, as any popup; inside, the base's dragging.
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* buildTitleBar();
  QLayout* buildContentRow();

  QPushButton* m_confirmButton = nullptr;
  QPushButton* m_cancelButton = nullptr;
  SPushButton* m_closeButton = nullptr;
};

#endif  // UNINSTALLER_UN_BIND_WIDGET_H_
