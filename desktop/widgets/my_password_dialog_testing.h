// Shared by the password dialog's Qt Test programs (header only; never part of the program): a
// main window with a browser area, and the dialog's digits and toasts as texts.
#ifndef DESKTOP_WIDGETS_MY_PASSWORD_DIALOG_TESTING_H_
#define DESKTOP_WIDGETS_MY_PASSWORD_DIALOG_TESTING_H_

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "desktop/widgets/my_password_dialog.h"
#include "desktop/widgets/my_toast_widget.h"
#include "desktop/widgets/widget_kit.h"

namespace password_test {

// A main window whose browser area sits inside it, away from its centre.
class FakeHost : public QWidget, public BrowserStackHost {
 public:
  FakeHost() : m_area(new QWidget(this)) {
    setGeometry(50, 40, 1000, 700);
    m_area->setGeometry(200, 100, 700, 500);
  }
  QWidget* fileBrowserStack() const override { return m_area; }

 private:
  QWidget* m_area;
};

// The six boxes' texts joined.
inline QString digits(const MyPasswordDialog& dialog) {
  QString out;
  for (QLineEdit* box : dialog.digitBoxes()) out += box->text();
  return out;
}

// Types into whatever box has the focus, as the keyboard would.
inline void type(MyPasswordDialog& dialog, const QString& keys) {
  for (QChar c : keys) QTest::keyClick(dialog.focusWidget(), c.toLatin1());
}

// The texts of the toasts over the host's browser area.
inline QStringList toastTexts(const FakeHost& host) {
  QStringList out;
  for (auto* toast : host.fileBrowserStack()->findChildren<MyToastWidget*>())
    out << toast->label()->text();
  return out;
}

}  // namespace password_test

#endif  // DESKTOP_WIDGETS_MY_PASSWORD_DIALOG_TESTING_H_
