// The one way the windows report a usage event to the usage-tracking library.
#ifndef DESKTOP_FOUNDATION_USAGE_EVENTS_H_
#define DESKTOP_FOUNDATION_USAGE_EVENTS_H_

#include <QList>
#include <QPair>
#include <QString>

// (key, value) texts of one event, in the order the library receives them.
typedef QList<QPair<QString, QString>> UsageEventPairs;

// Reports one event; `first` and `second` pass through unchanged (callers give 0 and 1). The
// library reads the texts during the call only. Returns the library's result, which callers
// may ignore; any thread.
int trackUsageEvent(const QString& category, const QString& action, int first, int second,
                    const UsageEventPairs& pairs);

#endif  // DESKTOP_FOUNDATION_USAGE_EVENTS_H_
