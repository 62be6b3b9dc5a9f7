// For tests of windows that ask questions: while one of these lives, `SMessageBox::showMessage`
// and `showMessageWithNote` show no box; each call is recorded and answered with the next
// queued index (the default answer once the queue is empty), or by a fixture's own function.
// It stands in as the asker of the application's kit (a kit without a store of its own when
// there is none yet); one at a time. Window thread only.
#ifndef DESKTOP_WIDGETS_MESSAGE_BOX_RESPONDER_H_
#define DESKTOP_WIDGETS_MESSAGE_BOX_RESPONDER_H_

#include <QList>
#include <QPointer>
#include <functional>
#include <memory>
#include <utility>

#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/widget_kit.h"

class MessageBoxResponder : public MessageAsker {
 public:
  explicit MessageBoxResponder(int defaultAnswer = -1) : m_defaultAnswer(defaultAnswer) {
    standIn();
  }
  // Every call is answered by `answer` (which may run an event loop of its own).
  explicit MessageBoxResponder(std::function<int(const MessageCall&)> answer)
      : m_defaultAnswer(-1), m_answer(std::move(answer)) {
    standIn();
  }
  ~MessageBoxResponder() override {
    if (m_kit && m_kit->asker() == this) m_kit->setAsker(nullptr);
  }
  MessageBoxResponder(const MessageBoxResponder&) = delete;
  MessageBoxResponder& operator=(const MessageBoxResponder&) = delete;

  // Answers for the next calls, in order.
  void queueAnswers(const QList<int>& answers) { m_answers += answers; }
  const QList<MessageCall>& calls() const { return m_calls; }

  int ask(const MessageCall& call) override {
    m_calls.append(call);
    if (m_answer) return m_answer(call);
    return m_answers.isEmpty() ? m_defaultAnswer : m_answers.takeFirst();
  }

 private:
  void standIn() {
    m_kit = WidgetKit::of(nullptr);
    if (!m_kit) {
      m_ownKit = std::make_unique<WidgetKit>(nullptr);
      m_kit = m_ownKit.get();
    }
    m_kit->setAsker(this);
  }

  std::unique_ptr<WidgetKit> m_ownKit;
  QPointer<WidgetKit> m_kit;
  int m_defaultAnswer;
  std::function<int(const MessageCall&)> m_answer;
  QList<int> m_answers;
  QList<MessageCall> m_calls;
};

#endif  // DESKTOP_WIDGETS_MESSAGE_BOX_RESPONDER_H_
