// The one modal question and notice box: a dark frameless box with a title band, an optional
// icon, a wrapped text, an optional note and one to three buttons, sized by `dpiscale`.
// Callers use the static functions, which run the box modally and return the index of the
// pressed button, or -1 when it was closed without one. Window thread only.
#ifndef DESKTOP_WIDGETS_SMESSAGE_BOX_H_
#define DESKTOP_WIDGETS_SMESSAGE_BOX_H_

#include <QColor>
#include <QList>
#include <QStringList>
#include <functional>

#include "desktop/widgets/sdragable_shadow_widget.h"
#include "desktop/widgets/widget_kit.h"
#include "desktop/widgets/wrapped_text_label.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SPushButton;

// One call of a static entry point, as a `MessageAsker` sees it.
struct MessageCall {
  QWidget* parent = nullptr;
  QString title;
  QString text;
  QString note;
  int buttonSet = 0;
  QString iconPath;
};

class SMessageBox : public SDragableShadowWidget {
  Q_OBJECT

 public:
  // Look of the box: its kit's (`WidgetKit::messageBoxLook`).
  using Look = MessageBoxLook;

  // The scale, the look and the asker come from `parent`'s kit (`WidgetKit::of`). With an asker
  // in place no box is shown: the asker answers. An empty note shows no note line.
  static int showMessage(QWidget* parent, const QString& title, const QString& text, int buttonSet,
                         const QString& iconPath = QString(), const QString& note = QString());
  // As `showMessage`, with the note under the text and no close button; `unused` is accepted
  // for callers that pass one more argument.
  static int showMessageWithNote(QWidget* parent, const QString& title, const QString& text,
                                 const QString& note, int buttonSet,
                                 const QString& iconPath = QString(),
                                 const QString& unused = QString());
  // The button texts of a set (0 to 3); any other set has none.
  static QStringList buttonTexts(int buttonSet);

  // Looks as `parent`'s kit says and scales by `config` (by the kit's store when not given).
  explicit SMessageBox(QWidget* parent);
  SMessageBox(QWidget* parent, SettingsStore* config);
  ~SMessageBox() override;

  void setTitle(const QString& title);
  void setText(const QString& text);
  void setNote(const QString& note);
  void setCloseVisible(bool visible);
  // Does nothing when `texts` is empty or buttons exist already.
  void setButtons(const QStringList& texts);
  void setIcon(const QString& path);
  void layoutText();

  // -1 until a button or Enter sets it.
  int pressedIndex() const { return m_result; }
  const QList<QPushButton*>& buttons() const { return m_buttons; }
  QLabel* iconLabel() const { return m_iconLabel; }
  WrappedTextLabel* textLabel() const { return m_textLabel; }
  QWidget* noteContainer() const { return m_noteContainer; }
  SPushButton* closeButton() const { return m_closeButton; }

 public slots:
  void OnDpiChangeSlots();
  void enableEnter();
  void onButtonClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  static int run(const MessageCall& call, bool withNote);
  int px(double v) const { return static_cast<int>(v * m_scale); }
  void readScale();
  void buildWidgets();
  void applyScaledSizes();
  void setCloseImages();

  SettingsStore* m_config;
  const Look m_look;
  QList<QPushButton*> m_buttons;
  int m_result = -1;
  int m_enterResult = 0;
  int m_baseWidth;
  int m_buttonCount = 0;
  QString m_text;
  bool m_enterEnabled = false;
  double m_scale = 1.0;
  QString m_iconPath;

  QWidget* m_titleBar = nullptr;
  QLabel* m_titleLabel = nullptr;
  SPushButton* m_closeButton = nullptr;
  QLabel* m_iconLabel = nullptr;
  WrappedTextLabel* m_textLabel = nullptr;
  QLabel* m_noteLabel = nullptr;
  QWidget* m_noteContainer = nullptr;
  QWidget* m_buttonBar = nullptr;
  QHBoxLayout* m_noteRow = nullptr;
  QHBoxLayout* m_titleRow = nullptr;
  QHBoxLayout* m_bodyRow = nullptr;
  QHBoxLayout* m_buttonRow = nullptr;
  QVBoxLayout* m_mainColumn = nullptr;
};

#endif  // DESKTOP_WIDGETS_SMESSAGE_BOX_H_
