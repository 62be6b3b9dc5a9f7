// The two-page advice overlay about low-power wake-up: dims the main window and shows a white
// card. Confirming page 2 writes the marker "ranuwptip" in the product folder. Nothing shows
// it by itself (the companion app does not exist on this system). Window thread only.
#ifndef DESKTOP_SHELL_SETTINGS_UWP_WAKE_UP_TIP_H_
#define DESKTOP_SHELL_SETTINGS_UWP_WAKE_UP_TIP_H_

#include <QHash>
#include <QList>
#include <QMargins>
#include <QWidget>

class QLabel;
class QLayout;
class QLayoutItem;
class QPushButton;
class SetWidget;
class SettingsHost;
class SettingsStore;
class SwitchButton;

class UwpWakeUpTip : public QWidget {
  Q_OBJECT

 public:
  // `host`'s main window is the parent; the switch reaches `settings` queued.
  UwpWakeUpTip(SettingsHost* host, SetWidget* settings, SettingsStore* config);

  // The main window's `showUwpTipWidget`: grips off, cover the window, show.
  void showUwpTipWidget();
  QWidget* page1() const { return m_page1; }
  QWidget* page2() const { return m_page2; }
  QWidget* card() const { return m_card; }
  QPushButton* button0() const { return m_btn0; }
  QPushButton* button1() const { return m_btn1; }
  SwitchButton* uwpSwitch() const { return m_switch; }
  static QString markerPath();

 public slots:
  void myShow();
  void myHide();
  void ChangeDpi();
  void onBtn0Clicked();
  void onBtn1Clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* buildPage1();
  QWidget* buildPage2();
  QLabel* text(QWidget* parent, const QString& text, bool bold);
  QPushButton* button(QWidget* parent);
  // Records the card's margins, spacings and fixed gaps at scale 1; `scaleSpacing` applies them.
  void recordSpacing(QLayout* layout);
  void scaleSpacing(double scale);

  SettingsHost* m_host;
  SettingsStore* m_config;
  QWidget* m_card;
  QWidget* m_page1 = nullptr;
  QWidget* m_page2 = nullptr;
  QPushButton* m_btn0 = nullptr;
  QPushButton* m_btn1 = nullptr;
  SwitchButton* m_switch = nullptr;
  QList<QLabel*> m_boldTexts;
  QList<QLabel*> m_texts;
  QHash<QLayout*, QMargins> m_baseMargins;
  QHash<QLayout*, int> m_baseSpacing;
  QHash<QLayoutItem*, int> m_baseGaps;
};

#endif  // DESKTOP_SHELL_SETTINGS_UWP_WAKE_UP_TIP_H_
