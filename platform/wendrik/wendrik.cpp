/*
 * Records usage-tracking calls as JSON lines and keeps two flags, initialized and tracking, for
 * the whole process. An export first turns its arguments into JSON, then hands its name, those
 * arguments and a small state change to Tracker::Call. Call takes the mutex, loads the settings on
 * the first use, applies the change and appends the line. Guard surrounds this path, so an
 * exception becomes the export's error value instead of crossing the C boundary.
 */
#include "platform/wendrik/wendrik.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/settings/settings.h"

// C linkage keeps the exported names unmangled, and default visibility keeps them exported even in
// a build that hides symbols by default.
#define WENDRIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using json = nlohmann::json;

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD. NULL is the empty text.
std::string Utf8(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char16_t* p = text; *p != 0; ++p) {
    char32_t c = *p;
    // Looking at p[1] stays inside the text: *p is not zero, so p[1] is at worst the terminator,
    // which fails the range test. Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, and the extra ++p skips the second half.
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // Picks the UTF-8 length by code point. Example: U+53F3 takes the three-byte branch and
    // becomes E5 8F B3.
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Counts UTF-16 units, not characters, so a surrogate pair counts as two; NULL counts as zero.
size_t Length(const char16_t* text) {
  size_t n = 0;
  while (text != nullptr && text[n] != 0) ++n;
  return n;
}

// The two public flags may be touched only inside a change passed to Call, because that is where
// the mutex is held. The mutex is not recursive, so a change must not call an export or Call
// itself.
class Tracker {
 public:
  // Every export goes through here: the state changes and its line is written under one lock,
  // so the record's order is the order of the calls.
  template <typename Change>
  auto Call(const char* name, json args, Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    LoadSettings();
    // The change runs before Record, which is why a line shows the tracking state after its call.
    // If Record throws, the change stays in force although the caller gets the error value.
    auto result = change();
    Record(name, std::move(args));
    return result;
  }

  bool initialized = false;  // guarded by mutex_
  bool tracking = false;     // guarded by mutex_

 private:
  void LoadSettings() {
    if (loaded_) return;
    // Set before loading, so a failed load is not tried again; record_ then stays empty and
    // nothing is written for the rest of the process.
    loaded_ = true;
    platform::settings::Settings s;
    std::string error;
    if (platform::settings::Load("", &s, &error)) record_ = s.wendrik_record;
  }

  void Record(const char* name, json args) const {
    if (record_.empty()) return;
    const json line = {{"call", name}, {"args", std::move(args)}, {"tracking", tracking}};
    // Indent -1 keeps the object on one line, and JSON escapes line breaks inside texts, so the
    // added newline is the only one in a record.
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    const int fd =
        open(record_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The line is lost, but the state change stands and the export still returns its normal
    // result.
    if (fd < 0) return;
    // One write per line: other processes appending to the same file never split a line.
    const ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
  }

  std::mutex mutex_;
  bool loaded_ = false;  // guarded by mutex_
  std::string record_;   // guarded by mutex_
};

Tracker& TheTracker() {
  // Process-wide: the C exports carry no context. Never destroyed: exports may still run while
  // the process's statics are torn down.
  static Tracker* tracker = new Tracker;
  return *tracker;
}

// Runs an export's body; nothing thrown inside may leave the library.
template <typename Body>
auto Guard(Body body, decltype(body()) on_error) noexcept {
  try {
    return body();
  } catch (...) {
    return on_error;
  }
}

}  // namespace

WENDRIK_EXPORT int initialize(void* window, const char16_t* appKey, const char16_t* version,
                              int verno, const char16_t* dataFolder, const char16_t* mode,
                              const char16_t* extra, int a, int b, int c) {
  return Guard(
      [&] {
        Tracker& t = TheTracker();
        // The application key is a setting: only its length is recorded.
        json args = {window != nullptr,
                     Length(appKey),
                     Utf8(version),
                     verno,
                     Utf8(dataFolder),
                     Utf8(mode),
                     Utf8(extra),
                     a,
                     b,
                     c};
        return t.Call("initialize", std::move(args), [&] {
          // A later call with an empty key also undoes an earlier successful start. The tracking
          // flag is left as it was.
          t.initialized = Length(appKey) > 0;
          return t.initialized ? 0 : -1;
        });
      },
      -1);
}

// Every kind gets the same static text, also when recording throws, so the caller never receives
// NULL and must not free the result.
WENDRIK_EXPORT const char16_t* getDeviceID(int kind) {
  static const char16_t kId[] = u"0000000000000000";
  return Guard(
      [&] {
        return TheTracker().Call("getDeviceID", json::array({kind}),
                                 [] { return static_cast<const char16_t*>(kId); });
      },
      static_cast<const char16_t*>(kId));
}

WENDRIK_EXPORT int isTrackerInitialized(void) {
  return Guard(
      [] {
        Tracker& t = TheTracker();
        return t.Call("isTrackerInitialized", json::array(), [&] { return t.initialized ? 1 : 0; });
      },
      0);
}

namespace {

void SetTracking(const char* name, bool on) {
  Guard(
      [&] {
        Tracker& t = TheTracker();
        return t.Call(name, json::array(), [&] { return t.tracking = on; });
      },
      false);
}

// The body returns 0 only because Call and Guard both need a value to pass on.
void Mark(const char* name) {
  Guard([&] { return TheTracker().Call(name, json::array(), [] { return 0; }); }, 0);
}

}  // namespace

WENDRIK_EXPORT void enableTrack(void) { SetTracking("enableTrack", true); }
WENDRIK_EXPORT void disableTrack(void) { SetTracking("disableTrack", false); }
WENDRIK_EXPORT void trackAppStart(void) { Mark("trackAppStart"); }
WENDRIK_EXPORT void trackAppStop(void) { Mark("trackAppStop"); }

WENDRIK_EXPORT int trackEvent2(const char16_t* category, const char16_t* action, int first,
                               int second, int count, const char16_t* const* pairs) {
  return Guard(
      [&] {
        Tracker& t = TheTracker();
        // A NULL array is accepted when count is 0. When the check fails, the loop below never
        // runs, so pairs is not touched, yet the call is still recorded with the given count and
        // an empty list.
        const bool valid = count >= 0 && (count == 0 || pairs != nullptr);
        json records = json::array();
        // Record i lies at entries 2i and 2i+1: a count of 2 reads entries 0 to 3.
        for (int i = 0; valid && i < count; ++i) {
          records.push_back({Utf8(pairs[2 * i]), Utf8(pairs[2 * i + 1])});
        }
        json args = {Utf8(category), Utf8(action), first, second, count, records};
        return t.Call("trackEvent2", std::move(args), [&] {
          // Validity comes before tracking, so a bad call returns -1 even while tracking is off.
          return !valid ? -1 : t.tracking ? 0 : 1;
        });
      },
      -1);
}

WENDRIK_EXPORT void finish(int flag) {
  Guard(
      [&] {
        Tracker& t = TheTracker();
        // The flag is recorded but changes nothing. The loaded record path is kept, so calls after
        // finish go to the same file.
        return t.Call("finish", json::array({flag}), [&] {
          t.initialized = false;
          t.tracking = false;
          return 0;
        });
      },
      0);
}
