// The settings panel's pages: builders that make the widgets, lay them out and size them, and
// the structs of pointers they fill. The panel owns the structs and, with its rooms, wires the
// widgets; the widgets belong to their pages. Window thread only.
#ifndef DESKTOP_SHELL_SETTINGS_SETTINGS_PAGES_H_
#define DESKTOP_SHELL_SETTINGS_SETTINGS_PAGES_H_

#include <QList>
#include <QString>

class ClickedLabel;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;
class SPushButton;
class SettingsStore;
class SwitchButton;

// Widgets that share a look across the four pages.
struct PanelLooks {
  QList<QLabel*> titles;
  QList<SPushButton*> backButtons;  // the menu page's close button first
  QList<QLabel*> headings;
  QList<QWidget*> texts;
  QList<ClickedLabel*> links;  // the privacy policy, the open-source notice, the agreement

  // Titles and back buttons at scale `s`.
  void scale(double s) const;
  // Links keep the program-wide scale.
  void applyFonts(double s, double programScale) const;
};

struct OptionsWidgets {
  QWidget* page = nullptr;
  QScrollArea* scrollArea = nullptr;
  QWidget* content = nullptr;
  QLineEdit* nameEdit = nullptr;
  QPushButton* nameBtn = nullptr;
  QCheckBox* quitBox = nullptr;
  QCheckBox* trayBox = nullptr;
  QButtonGroup* closeGroup = nullptr;
  ClickedLabel* helpIcon = nullptr;
  QWidget* pinRow = nullptr;
  SwitchButton* pinSwitch = nullptr;
  QPushButton* resetPinBtn = nullptr;
  QLabel* backupIcon = nullptr;
  QLabel* backupLabel = nullptr;
  QPushButton* backupBtn = nullptr;
  QWidget* oldBlock = nullptr;
  QLabel* oldTitle = nullptr;
  QLabel* oldIcon = nullptr;
  QLabel* oldBackupLabel = nullptr;
  QPushButton* moveBtn = nullptr;
  QCheckBox* planBox = nullptr;
  QCheckBox* autoRunBox = nullptr;
  SwitchButton* uwpSwitch = nullptr;
  QLabel* uwpHeading = nullptr;
  QLabel* uwpText = nullptr;
};

struct InfoWidgets {
  QLabel* privacyHeading = nullptr;
  QLabel* privacyText = nullptr;
  QString privacyPlain;
  ClickedLabel* privacyLink = nullptr;
  QLabel* aboutLogo = nullptr;
  QLabel* productLabel = nullptr;
  QLabel* versionLabel = nullptr;
  QWidget* statusHolder = nullptr;
  QLabel* statusLabel = nullptr;
  QPushButton* checkBtn = nullptr;
  ClickedLabel* codeLink = nullptr;
  ClickedLabel* agreementLink = nullptr;
  QLabel* noticeLine = nullptr;
};

// A page's header row: a back button and the title.
QWidget* buildPageHeader(const QString& title, PanelLooks* looks);
// Fixes the width and the height (those above 0) to the base size times `s`, truncated.
void setScaledSize(QWidget* w, int width, int height, double s);

// The menu page: the close button, the title and the four entries (object names "0" to "3"),
// the red dot on "关于" hidden.
QWidget* buildMenuPage(PanelLooks* looks, QList<QPushButton*>* entries, QLabel** redDot);
void scaleMenuPage(const QList<QPushButton*>& entries, QLabel* redDot, double s);

// The options page; the close choice follows `isshowtray`, the wake-up switch starts on.
QWidget* buildOptionsPage(OptionsWidgets* w, PanelLooks* looks, SettingsStore* config);
// Sizes, the content's minimum height for the old-folder block's state and the check-box sheets.
void scaleOptionsPage(const OptionsWidgets& w, double s);

// `programScale` sets the privacy text's first line height and the notice line's font.
QWidget* buildPrivacyPage(InfoWidgets* w, PanelLooks* looks, double programScale);
QWidget* buildAboutPage(InfoWidgets* w, PanelLooks* looks, double programScale);
void scaleInfoPages(const InfoWidgets& w, double s);

#endif  // DESKTOP_SHELL_SETTINGS_SETTINGS_PAGES_H_
