// The small dark notice that the program works only while the PC is online. Its owner (the
// sign-in window) makes it modal, centres it and shows it; the close button hides it. Sizes
// follow the configuration's `dpiscale` and are applied again on the DPI relay's change signal.
// Window thread only.
#ifndef DESKTOP_WIDGETS_NO_NETWORK_MESSAGE_BOX_H_
#define DESKTOP_WIDGETS_NO_NETWORK_MESSAGE_BOX_H_

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class SPushButton;
class SettingsStore;

class NoNetworkMessageBox : public QDialog {
  Q_OBJECT

 public:
  // `config` must outlive the box; null means scale 1.
  explicit NoNetworkMessageBox(QWidget* parent, SettingsStore* config);
  ~NoNetworkMessageBox() override;

  // Centres the box on its parent's geometry, when it has a parent.
  void moveToParentCenter();

  QLabel* iconLabel() const { return m_iconLabel; }
  QLabel* textLabel() const { return m_textLabel; }
  SPushButton* closeButton() const { return m_closeBtn; }

 public slots:
  void OnDpiChangeSlot();
  void OnCloseBtnClickedSlot();

 private:
  void applyScale(double scale);

  SettingsStore* m_config;
  QLabel* m_iconLabel;
  QLabel* m_textLabel;
  SPushButton* m_closeBtn;
  QHBoxLayout* m_row;
};

#endif  // DESKTOP_WIDGETS_NO_NETWORK_MESSAGE_BOX_H_
