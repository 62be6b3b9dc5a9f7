// The sign-out confirmation: sign out only, or sign out and delete all data on the server, with
// a second question guarding the deletion. The sign-out flow makes one on the stack for every
// sign-out, runs exec() and reads `cancelled` and `deleteData`. Window thread only.
#ifndef DESKTOP_SHELL_OVERLAYS_UNBIND_WIDGET_H_
#define DESKTOP_SHELL_OVERLAYS_UNBIND_WIDGET_H_

#include "desktop/widgets/sdragable_shadow_widget.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;
class SPushButton;

class UnBindWidget : public SDragableShadowWidget {
  Q_OBJECT

 public:
  explicit UnBindWidget(QWidget* parent);

  // The user chose to delete all data (the keep box was not checked at "确认").
  bool deleteData = false;
  // The dialog ended without a confirmed sign-out.
  bool cancelled = true;

  QCheckBox* keepBox() const { return m_keep; }
  QCheckBox* deleteBox() const { return m_delete; }
  QPushButton* confirmButton() const { return m_confirm; }
  QPushButton* cancelButton() const { return m_cancel; }
  SPushButton* closeButton() const { return m_close; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private slots:
  void OnDpiChangeSlot();

 private:
  void buildWidgets();
  void onConfirm();
  double currentScale() const;

  QWidget* m_strip = nullptr;
  QHBoxLayout* m_stripLayout = nullptr;
  QLabel* m_title = nullptr;
  SPushButton* m_close = nullptr;
  QHBoxLayout* m_contentRow = nullptr;
  QLabel* m_tipIcon = nullptr;
  QLabel* m_lines[3] = {};
  QVBoxLayout* m_textColumn = nullptr;
  QVBoxLayout* m_choices = nullptr;
  QCheckBox* m_keep = nullptr;
  QCheckBox* m_delete = nullptr;
  QHBoxLayout* m_buttonRow = nullptr;
  QPushButton* m_confirm = nullptr;
  QPushButton* m_cancel = nullptr;
  QVBoxLayout* m_whole = nullptr;
  double m_scale = 1.0;
};

#endif  // DESKTOP_SHELL_OVERLAYS_UNBIND_WIDGET_H_
