// Keeps the boxes that server events open from piling up. A box runs modally, and its event
// loop goes on reading the event channel, so without a guard every repeat of an event would open
// one more box inside the last one. Window thread only.
#ifndef DESKTOP_SHELL_EVENT_BOXES_H_
#define DESKTOP_SHELL_EVENT_BOXES_H_

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class EventBoxes {
 public:
  // `show` runs one box modally and returns when it is closed.
  explicit EventBoxes(std::function<void(const QString& text)> show);

  // At the event: false when a box with `text` is already asked for or open (the repeat is
  // dropped, logged once); the asked-for box opens later, when its queued request runs.
  bool admit(const QString& text);
  // Shows `text` when no box of this kind is open. While one is, a repeat of the open text or of
  // one already waiting is dropped (logged once per open box); another text waits and follows
  // when the open box closes, so one box at a time is open and no distinct message is lost.
  void request(const QString& text);
  bool open() const { return m_open; }

  // A repeat the caller recognised itself (an event already acted on): logged once until the
  // next `taken`(what).
  void droppedRepeat(const QString& what);
  void taken(const QString& what) { m_logged.remove(what); }

 private:
  std::function<void(const QString&)> m_show;
  bool m_open = false;
  QString m_current;
  QStringList m_waiting;
  QSet<QString> m_admitted;  // asked for at an event and not yet closed
  QSet<QString> m_logged;    // dropped repeats already said in the log
};

#endif  // DESKTOP_SHELL_EVENT_BOXES_H_
