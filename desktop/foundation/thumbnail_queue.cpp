/*
 * Hands out the rows of a listing one at a time, in the order of the latest wanted list. A row
 * goes from Waiting to InFlight when taken and to Done or Failed when finished. Records, states
 * and taken counts are parallel lists indexed by row, and rows are only ever appended, so a row
 * number stays valid. Public methods lock the mutex and the Locked helpers expect it held, since
 * locking it twice on one thread would deadlock.
 */
#include "desktop/foundation/thumbnail_queue.h"

#include <QMutexLocker>

#include "desktop/foundation/utilities.h"

void ThumbnailQueue::append(const VarnekPC::FileInfoList& records) {
  QMutexLocker lock(&m_mutex);
  for (const VarnekPC::FileInfo& record : records) {
    m_records.append(record);
    const bool media = isPictureFile(record.name) || isVideoFile(record.name);
    m_states.append(media ? State::Waiting : State::Done);
    m_taken.append(0);
  }
}

int ThumbnailQueue::size() const {
  QMutexLocker lock(&m_mutex);
  return m_records.size();
}

bool ThumbnailQueue::isPrefixOf(const VarnekPC::FileInfoList& records) const {
  QMutexLocker lock(&m_mutex);
  if (records.size() < m_records.size()) return false;
  for (int i = 0; i < m_records.size(); ++i) {
    const VarnekPC::FileInfo& ours = m_records.at(i);
    const VarnekPC::FileInfo& theirs = records.at(i);
    if (ours.path != theirs.path || ours.size != theirs.size || ours.showtime != theirs.showtime)
      return false;
  }
  return true;
}

bool ThumbnailQueue::setWanted(const QVector<int>& rows, int visibleCount) {
  QMutexLocker lock(&m_mutex);
  m_wanted.clear();
  m_visibleCount = 0;
  for (int i = 0; i < rows.size(); ++i) {
    const int row = rows.at(i);
    if (row < 0 || row >= m_records.size()) continue;
    m_wanted.append(row);
    // Counts only rows that were kept: with 5 records, rows {9, 2, 3} and a visibleCount of 2, the
    // wanted list is {2, 3} and one row is visible.
    if (i < visibleCount) ++m_visibleCount;
  }
  return m_takers == 0 && hasWorkLocked();
}

void ThumbnailQueue::retryFailed() {
  QMutexLocker lock(&m_mutex);
  for (State& state : m_states)
    if (state == State::Failed) state = State::Waiting;
}

void ThumbnailQueue::attach() {
  QMutexLocker lock(&m_mutex);
  ++m_takers;
}

void ThumbnailQueue::detach() {
  QMutexLocker lock(&m_mutex);
  --m_takers;
}

bool ThumbnailQueue::take(int* row, VarnekPC::FileInfo* record) {
  QMutexLocker lock(&m_mutex);
  return takeLocked(row, record);
}

bool ThumbnailQueue::takeLocked(int* row, VarnekPC::FileInfo* record) {
  for (int wanted : m_wanted) {
    if (m_states.at(wanted) != State::Waiting) continue;
    m_states[wanted] = State::InFlight;
    ++m_taken[wanted];
    *row = wanted;
    *record = m_records.at(wanted);
    return true;
  }
  return false;
}

// The failed look and the count drop share one lock, so setWanted either comes first and its rows
// are found here, or comes later and no longer counts this taker. After false the caller must not
// call detach too, or it would be counted off twice.
bool ThumbnailQueue::takeOrDetach(int* row, VarnekPC::FileInfo* record) {
  QMutexLocker lock(&m_mutex);
  if (takeLocked(row, record)) return true;
  --m_takers;
  return false;
}

bool ThumbnailQueue::finish(int row, bool ok) {
  QMutexLocker lock(&m_mutex);
  if (row < 0 || row >= m_states.size()) return false;
  m_states[row] = ok ? State::Done : State::Failed;
  // Looked up in the current list, which may have been replaced since the row was taken; a row
  // scrolled away reports false.
  const int at = m_wanted.indexOf(row);
  return at >= 0 && at < m_visibleCount && visibleDoneLocked();
}

bool ThumbnailQueue::hasWork() const {
  QMutexLocker lock(&m_mutex);
  return hasWorkLocked();
}

bool ThumbnailQueue::visibleDone() const {
  QMutexLocker lock(&m_mutex);
  return visibleDoneLocked();
}

QVector<int> ThumbnailQueue::takenCounts() const {
  QMutexLocker lock(&m_mutex);
  return m_taken;
}

bool ThumbnailQueue::hasWorkLocked() const {
  for (int wanted : m_wanted)
    if (m_states.at(wanted) == State::Waiting) return true;
  return false;
}

// A failed row counts as done here: it shows its suffix icon until the next retry.
bool ThumbnailQueue::visibleDoneLocked() const {
  for (int i = 0; i < m_visibleCount; ++i) {
    const State state = m_states.at(m_wanted.at(i));
    if (state == State::Waiting || state == State::InFlight) return false;
  }
  return true;
}

// For 3..4 on screen within 1..6 this gives 3, 4, 5, 2, 6, 1. An empty screen range gives no rows,
// even when the near range has some.
QVector<int> nearestFirst(int first, int last, int nearFirst, int nearLast) {
  QVector<int> rows;
  if (first > last) return rows;
  for (int row = first; row <= last; ++row) rows.append(row);
  for (int distance = 1;; ++distance) {
    const int below = last + distance;
    const int above = first - distance;
    const bool hasBelow = below <= nearLast;
    const bool hasAbove = above >= nearFirst;
    if (!hasBelow && !hasAbove) break;
    if (hasBelow) rows.append(below);
    if (hasAbove) rows.append(above);
  }
  return rows;
}
