// For tests of windows that ask questions: while one of these lives, `SMessageBox::showMessage`
// and `showMessageWithNote` show no box; each call is recorded and answered with the next
// queued index (the default answer once the queue is empty). One at a time; window thread only.
#ifndef DESKTOP_WIDGETS_MESSAGE_BOX_RESPONDER_H_
#define DESKTOP_WIDGETS_MESSAGE_BOX_RESPONDER_H_

#include <QList>

#include "desktop/widgets/smessage_box.h"

class MessageBoxResponder {
 public:
  explicit MessageBoxResponder(int defaultAnswer = -1) : m_defaultAnswer(defaultAnswer) {
    SMessageBox::setTestResponder([this](const MessageCall& call) {
      m_calls.append(call);
      return m_answers.isEmpty() ? m_defaultAnswer : m_answers.takeFirst();
    });
  }
  ~MessageBoxResponder() { SMessageBox::setTestResponder({}); }
  MessageBoxResponder(const MessageBoxResponder&) = delete;
  MessageBoxResponder& operator=(const MessageBoxResponder&) = delete;

  // Answers for the next calls, in order.
  void queueAnswers(const QList<int>& answers) { m_answers += answers; }
  const QList<MessageCall>& calls() const { return m_calls; }

 private:
  int m_defaultAnswer;
  QList<int> m_answers;
  QList<MessageCall> m_calls;
};

#endif  // DESKTOP_WIDGETS_MESSAGE_BOX_RESPONDER_H_
