// A label that reports a left click, for the agreement row's prompt and links.
#ifndef DESKTOP_SHELL_SIGNIN_LINK_LABEL_H_
#define DESKTOP_SHELL_SIGNIN_LINK_LABEL_H_

#include <QLabel>

class LinkLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

#endif  // DESKTOP_SHELL_SIGNIN_LINK_LABEL_H_
