#include "desktop/shell/event_boxes.h"

#include <QDebug>

namespace {
// Distinct texts that may wait behind the open box; the events have a handful, so this is only
// a bound against a peer inventing new ones.
constexpr int kMostWaiting = 8;
}  // namespace

EventBoxes::EventBoxes(std::function<void(const QString&)> show) : m_show(std::move(show)) {}

bool EventBoxes::admit(const QString& text) {
  if (m_admitted.contains(text)) {
    droppedRepeat(text);
    return false;
  }
  m_admitted.insert(text);
  return true;
}

void EventBoxes::request(const QString& text) {
  if (m_open) {
    if (text == m_current || m_waiting.contains(text)) {
      droppedRepeat(text);
    } else if (m_waiting.size() >= kMostWaiting) {
      droppedRepeat(text);
      m_admitted.remove(text);
    } else {
      m_waiting.append(text);
    }
    return;
  }
  m_open = true;
  m_current = text;
  for (;;) {
    m_show(m_current);
    m_admitted.remove(m_current);
    m_logged.remove(m_current);
    if (m_waiting.isEmpty()) break;
    m_current = m_waiting.takeFirst();
  }
  m_current.clear();
  m_open = false;
}

void EventBoxes::droppedRepeat(const QString& what) {
  if (m_logged.contains(what)) return;
  m_logged.insert(what);
  qInfo().noquote() << "websocket: repeat dropped while its box is open:" << what;
}
