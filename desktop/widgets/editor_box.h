// The small modal box that asks for one line of text (the name of a new folder). Fixed size
// and fonts: it does not follow the DPI scale. The caller creates it, sets it up, calls
// `getInputText` and deletes it. Window thread only.
#ifndef DESKTOP_WIDGETS_EDITOR_BOX_H_
#define DESKTOP_WIDGETS_EDITOR_BOX_H_

#include <QStringList>

#include "desktop/widgets/sdragable_shadow_widget.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QValidator;
class SPushButton;

class EditorBox : public SDragableShadowWidget {
  Q_OBJECT

 public:
  // Look of the box; another program on this kit passes its own.
  struct Look {
    QSize size = QSize(400, 205);
    QString styleSheet = QStringLiteral(":/qss/Qss/EditorBox.qss");
    QString logo = QStringLiteral(":/login/Login/logo2.png");
    QStringList closeImages = {":/common/Common/icon_close.png", ":/common/Common/icon_close_f.png",
                               ":/common/Common/icon_close_p.png"};
  };
  explicit EditorBox(QWidget* parent = nullptr);
  EditorBox(QWidget* parent, Look look);
  const Look& look() const { return m_look; }
  ~EditorBox() override;

  void setTitle(const QString& text);
  void setTipText(const QString& text);
  // Ignored when `n` is not positive.
  void setMaxLength(int n);
  // Owned by the caller; must outlive the box.
  void setValidator(const QValidator* validator);
  // Runs the box modally: the text when confirmed, else an empty text.
  QString getInputText();

  int inputResult() const { return m_result; }
  QLineEdit* lineEdit() const { return m_lineEdit; }
  QPushButton* confirmButton() const { return m_confirmButton; }
  QPushButton* cancelButton() const { return m_cancelButton; }
  SPushButton* closeButton() const { return m_closeButton; }

 public slots:
  void onConfirm();

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildWidgets();
  void buildLayout(QLabel* logo);

  Look m_look;
  int m_result = -1;
  QLabel* m_titleLabel = nullptr;
  QLabel* m_tipLabel = nullptr;
  QLineEdit* m_lineEdit = nullptr;
  SPushButton* m_closeButton = nullptr;
  QPushButton* m_confirmButton = nullptr;
  QPushButton* m_cancelButton = nullptr;
};

#endif  // DESKTOP_WIDGETS_EDITOR_BOX_H_
