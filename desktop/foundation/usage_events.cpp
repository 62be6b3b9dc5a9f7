#include "desktop/foundation/usage_events.h"

#include <vector>

#include "platform/wendrik/wendrik.h"

namespace {

const char16_t* wide(const QString& text) {
  return reinterpret_cast<const char16_t*>(text.utf16());
}

}  // namespace

int trackUsageEvent(const QString& category, const QString& action, int first, int second,
                    const UsageEventPairs& pairs) {
  // One record of two pointers per pair, key first; the texts stay owned by the list.
  std::vector<const char16_t*> records;
  records.reserve(size_t(pairs.size()) * 2);
  for (const auto& pair : pairs) {
    records.push_back(wide(pair.first));
    records.push_back(wide(pair.second));
  }
  return trackEvent2(wide(category), wide(action), first, second, pairs.size(),
                     records.empty() ? nullptr : records.data());
}
