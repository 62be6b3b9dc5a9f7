// The widgets of the sign-in window and the builder that makes them: title bar, the welcome page
// (page 0), the setup page (page 1) with its PIN and backup-folder sections, and the dim overlay,
// with their layouts and their connections to the window's slots. The window owns the widgets
// (Qt parents) and keeps the pointers; the builder runs once, from the window's buildUi.
#ifndef DESKTOP_SHELL_SIGNIN_SIGNIN_PAGE_BUILDER_H_
#define DESKTOP_SHELL_SIGNIN_SIGNIN_PAGE_BUILDER_H_

#include <QList>

class LinkLabel;
class LoginWidget;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;
class SettingsStore;
class SPushButton;
class SwitchButton;

struct SigninWidgets {
  QWidget* titleBar = nullptr;
  SPushButton* minButton = nullptr;
  SPushButton* closeButton = nullptr;
  QStackedWidget* stack = nullptr;
  QWidget* overlay = nullptr;
  // Page 0.
  QList<QWidget*> agreementRow;  // box, prompt, agreement link, "及", privacy link
  QCheckBox* agreeBox = nullptr;
  QPushButton* loginButton = nullptr;
  // Page 1.
  SwitchButton* pinSwitch = nullptr;
  QWidget* pinPanel = nullptr;
  QPushButton* pinReset = nullptr;
  QList<QLineEdit*> pinEdits;
  QPushButton* pinConfirm = nullptr;
  QLabel* pinError = nullptr;
  LinkLabel* helpIcon = nullptr;
  QLineEdit* folderEdit = nullptr;
  QPushButton* folderButton = nullptr;
  QPushButton* finishButton = nullptr;
  // Every text of both pages and the title, for the DPI font.
  QList<QLabel*> texts;
};

class SigninPageBuilder {
 public:
  SigninPageBuilder(LoginWidget& window, SettingsStore* config, SigninWidgets& ui);

  // Makes the widgets, lays them out on the window and connects them; states are set by the
  // window afterwards.
  void build();

 private:
  QWidget* welcomePage();
  QWidget* setupPage();
  void pinSection(QVBoxLayout* layout, QWidget* page);
  QWidget* pinPanel(QWidget* page);
  void folderSection(QVBoxLayout* layout, QWidget* page);
  // A label of the pages: sized, coloured light or grey, and listed for the pages' font.
  QLabel* text(const char* text, int w, int h, bool light, QWidget* parent);

  LoginWidget& m_window;
  SettingsStore* m_config;
  SigninWidgets& m_ui;
};

#endif  // DESKTOP_SHELL_SIGNIN_SIGNIN_PAGE_BUILDER_H_
