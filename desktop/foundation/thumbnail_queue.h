// The rows of one listing whose thumbnails a loader may fetch, and which of them the person
// sees: the views say which rows are on screen and which lie near it, the loaders take the
// nearest row first. One queue per listing, shared by its view and its loaders.
#ifndef DESKTOP_FOUNDATION_THUMBNAIL_QUEUE_H_
#define DESKTOP_FOUNDATION_THUMBNAIL_QUEUE_H_

#include <QMutex>
#include <QVector>

#include "desktop/foundation/records.h"

// A row is asked for once: a row taken stays out of reach while in flight and after it is done,
// whether or not its thumbnail came out (`retryFailed` lets failed rows be taken again). Rows that
// are neither pictures nor videos are done from the start. Rows outside the wanted list wait
// untaken until they are wanted again.
//
// Threads: any thread; one mutex guards everything. The view appends and sets the wanted rows,
// the loaders take and finish. Takers are counted so that the view knows when it has to start a
// loader for rows that came into view: `take` answering false ends a taker at the same moment.
class ThumbnailQueue {
 public:
  ThumbnailQueue() = default;
  ThumbnailQueue(const ThumbnailQueue&) = delete;
  ThumbnailQueue& operator=(const ThumbnailQueue&) = delete;

  // Appends `records` as the next rows.
  void append(const VarnekPC::FileInfoList& records);
  int size() const;
  // True when the first size() rows of `records` are this queue's rows (same cache names).
  bool isPrefixOf(const VarnekPC::FileInfoList& records) const;

  // The rows to fetch, nearest first; the first `visibleCount` of them are on screen. Replaces
  // the earlier list. True when one of them waits untaken and no taker is there to take it.
  bool setWanted(const QVector<int>& rows, int visibleCount);
  // Rows whose download failed may be taken again.
  void retryFailed();

  // A loader starts taking (before its first `take`).
  void attach();
  // A loader stops taking without `take` having answered false.
  void detach();
  // The first wanted row neither taken nor done, now in flight; false when there is none.
  bool take(int* row, VarnekPC::FileInfo* record);
  // `take` for the attached loaders: answering false detaches the caller in the same step.
  bool takeOrDetach(int* row, VarnekPC::FileInfo* record);
  // A taken row is done. True when it was on screen and now every row on screen is done.
  bool finish(int row, bool ok);

  // Whether a wanted row waits untaken.
  bool hasWork() const;
  // Whether every row on screen is done.
  bool visibleDone() const;
  // How often each row was taken (tests and benchmarks).
  QVector<int> takenCounts() const;

 private:
  enum class State : char { Waiting, InFlight, Done, Failed };

  bool takeLocked(int* row, VarnekPC::FileInfo* record);
  bool hasWorkLocked() const;
  bool visibleDoneLocked() const;

  mutable QMutex m_mutex;
  VarnekPC::FileInfoList m_records;  // guarded by m_mutex
  QVector<State> m_states;           // guarded by m_mutex
  QVector<int> m_taken;              // guarded by m_mutex
  QVector<int> m_wanted;             // guarded by m_mutex
  int m_visibleCount = 0;            // guarded by m_mutex
  int m_takers = 0;                  // guarded by m_mutex
};

// The order a view hands to setWanted: the rows first..last on screen top to bottom, then the
// rows of [nearFirst, nearLast] outside them, nearest first, below before above at equal distance.
QVector<int> nearestFirst(int first, int last, int nearFirst, int nearLast);

#endif  // DESKTOP_FOUNDATION_THUMBNAIL_QUEUE_H_
