/*
 * Reads the machine identity and media data through functions looked up by name in a shared
 * library. ReadBIOS loads the library, tries readBIOS until an attempt succeeds and keeps the
 * result, so later calls are answered from memory. The media readers do not load anything
 * themselves: until a ReadBIOS call has loaded the library, Lookup gives them an error. The mutex
 * covers the handle and the stored identity but is not held during library calls. The free
 * functions at the end pass on to one binding shared by the process.
 */
#include "server/lib/bios/bios.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "helpers/smbios/smbios.h"
#include "platform/settings/settings.h"
#include "server/lib/logger/logger.h"
#include "server/utils/utils.h"

namespace bios {

namespace {

// The field exports are given the buffer but not this size, so the length they return is checked
// against it before use.
constexpr size_t kFieldBuffer = 256;
constexpr int32_t kTagBuffer = 128;

std::string ErrnoText(int err) { return std::strerror(err); }

std::string LibraryPath(const std::string& folder) { return folder + "/libs/smbios.so"; }

// Zero bytes off both ends, then white space (as Go's strings.TrimSpace) off both ends.
std::string TrimTag(const char* buf, size_t size) {
  // Zero bytes go first because blanks may stand in front of the padding: " Ann " followed by
  // zeros becomes " Ann " and then "Ann". Zero bytes inside the text stay.
  std::string s(buf, size);
  size_t begin = s.find_first_not_of('\0');
  if (begin == std::string::npos) return "";
  s = s.substr(begin, s.find_last_not_of('\0') - begin + 1);
  const char* kSpace = " \t\n\v\f\r";
  begin = s.find_first_not_of(kSpace);
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

}  // namespace

std::string BIOSInfo::JSON() const {
  try {
    // The ordered type keeps the keys as inserted; the plain json type would sort them. dump
    // throws on text that is not valid UTF-8, which ends in "{}".
    nlohmann::ordered_json j;
    j["SN"] = SN;
    j["UUID"] = UUID;
    j["Product"] = Product;
    j["Model"] = Model;
    j["Version"] = Version;
    return j.dump();
  } catch (const std::exception&) {
    return "{}";
  }
}

Binding::Binding(Options options) : options_(std::move(options)) {
  if (!options_.sleep) {
    options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  }
  if (options_.program_folder.empty()) (void)utils::Pwd(&options_.program_folder);
}

// Holds the lock during dlopen so that callers at the same time load once. A failure leaves
// handle_ null, and the next call tries again. RTLD_NOW makes unresolved symbols fail here and not
// in the middle of a later call.
model::Error Binding::Load() {
  std::lock_guard<std::mutex> lock(mu_);
  if (handle_) return {};
  // Only this absolute path: a library from the working folder must never be picked up.
  void* handle = dlopen(LibraryPath(options_.program_folder).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return model::Error::Plain(why ? why : "cannot load libs/smbios.so");
  }
  handle_ = handle;
  return {};
}

void* Binding::Lookup(const char* name, model::Error* error) {
  void* handle;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A copy is enough after the lock is released, since the handle is never closed.
    handle = handle_;
  }
  if (!handle) {
    *error = model::Error::Plain("Lib smbios is not loaded");
    return nullptr;
  }
  // Clears an older message, so that the dlerror below speaks of this lookup.
  dlerror();
  void* sym = dlsym(handle, name);
  if (!sym) {
    const char* why = dlerror();
    *error = model::Error::Plain(why ? why : std::string("no export ") + name);
  }
  return sym;
}

model::Error Binding::ReadBIOS(BIOSInfo* info) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (info_) {
      *info = *info_;
      return {};
    }
  }
  model::Error err = Load();
  if (err) return err;
  // The pause follows each failure, the last one too: 10 attempts sleep 10 times. The caller then
  // gets just the time-out text, while the separate causes are in the log.
  for (int attempt = 0; attempt < options_.attempts; ++attempt) {
    try {
      err = readBIOS();
    } catch (const std::exception& e) {
      // An exception counts as a failed attempt like a returned error, so the loop goes on.
      logger::Error("[SMBIOS] Read bios info panic:", e.what());
      err = model::Error::Plain(e.what());
    }
    if (!err) {
      // readBIOS has stored info_ before it returns without an error, and has released the mutex,
      // which cannot be locked twice by one thread.
      std::lock_guard<std::mutex> lock(mu_);
      *info = *info_;
      return {};
    }
    logger::Error("[SMBIOS] Read bios info error:", err);
    options_.sleep(options_.retry_pause);
  }
  logger::Error("[SMBIOS] Read bios info timeout");
  return model::Error::Plain("Read bios info timeout");
}

model::Error Binding::readBIOS() {
  model::Error err;
  // decltype takes only the type from the declaration, so the program does not link against the
  // library.
  auto init = reinterpret_cast<decltype(&smbios_init)>(Lookup("smbios_init", &err));
  if (!init) {
    logger::Error("[SMBIOS] GetProcAddress error:", err);
    return err;
  }
  errno = 0;
  init();
  // Copied at once, because logging may change errno.
  const int code = errno;
  if (code != 0) {
    logger::Error("[SMBIOS] Call smbios_init error:", ErrnoText(code));
    return model::Error::Plain("Lib smbios init error: " + ErrnoText(code));
  }

  // Filled as a local and stored at the end, so an attempt that fails halfway leaves no partial
  // identity behind.
  BIOSInfo info;
  std::string serial;
  err = ReadField("smbios_uuid", "uuid", &info.UUID);
  if (err) return err;
  err = ReadField("smbios_sn", "sn", &serial);
  if (err) return err;
  // Has no error to return: a product that cannot be read keeps the standard words and does not
  // fail the attempt.
  ReadProduct(&info.Product, &info.Model);
  // Hashed as read, without trimming, and before the log line below, which therefore shows the
  // hash.
  info.SN = utils::Sha256(serial);

  logger::Debug("[SMBIOS] Read bios info:", info.JSON());
  std::lock_guard<std::mutex> lock(mu_);
  info_ = std::move(info);
  return {};
}

model::Error Binding::ReadField(const char* export_name, const char* word, std::string* out) {
  model::Error err;
  // The type of smbios_sn serves the UUID export as well, so both must keep the same signature.
  auto get = reinterpret_cast<decltype(&smbios_sn)>(Lookup(export_name, &err));
  if (!get) {
    logger::Error("[SMBIOS] GetProcAddress error:", err);
    return err;
  }
  char buf[kFieldBuffer] = {};
  errno = 0;
  const int32_t n = get(buf);
  const int code = errno;
  const std::string failure = std::string("Lib smbios ") + word + " error: " + ErrnoText(code);
  if (code != 0) {
    logger::Error(std::string("[SMBIOS] Call ") + export_name + " error:", ErrnoText(code));
    return model::Error::Plain(failure);
  }
  // 256 is still accepted: assign goes by the length and needs no zero byte at the end. A length
  // of 0 gives an empty field, not an error.
  if (n < 0 || n > static_cast<int32_t>(kFieldBuffer)) return model::Error::Plain(failure);
  out->assign(buf, static_cast<size_t>(n));
  return {};
}

// The standard words are set first, so each early return below leaves a valid pair.
void Binding::ReadProduct(std::string* product, std::string* model) {
  *product = kProductStandard;
  *model = kModelStandard;
  model::Error err;
  auto get =
      reinterpret_cast<decltype(&smbios_sysinfo_product)>(Lookup("smbios_sysinfo_product", &err));
  if (!get) {
    logger::Error("[SMBIOS] GetProcAddress error:", err);
    return;
  }
  char buf[kFieldBuffer] = {};
  errno = 0;
  const int32_t n = get(buf);
  const int code = errno;
  // Here 0 counts as a failure, unlike in ReadField, and errno is logged but does not decide.
  if (n <= 0 || n > static_cast<int32_t>(kFieldBuffer)) {
    logger::Error("[SMBIOS] Call smbios_sysinfo_product error:", ErrnoText(code));
    return;
  }
  const std::string text(buf, static_cast<size_t>(n));
  // Texts of up to three characters are never compared with the prefixes.
  if (text.size() <= 3) return;
  // The match is case-sensitive and at the start: with the prefix "EFGH", "EFGH-X1" matches and
  // "xEFGH" does not.
  for (const std::string& prefix : options_.smb_product_prefixes) {
    // An empty prefix would make every machine a small-business one.
    if (!prefix.empty() && text.compare(0, prefix.size(), prefix) == 0) {
      logger::Debug("[SMBIOS] Read bios sys product model info:", text);
      *product = kProductSmallBusiness;
      *model = kModelSmallBusiness;
      return;
    }
  }
}

model::Error Binding::GetMusicInfo(const std::string& path, model::MusicInfo* info) {
  logger::Info("Get music info:", path);
  model::Error err;
  // Looked up before the path is checked, so a library that is not loaded is reported first, even
  // for an empty path.
  auto call = reinterpret_cast<decltype(&music_info)>(Lookup("music_info", &err));
  if (!call) {
    logger::Error("GetProcAddress error:", err);
    return err;
  }
  if (path.empty()) return model::Error::Plain("Lib smbios music_info error: empty path");
  char artist[kTagBuffer] = {};
  char album[kTagBuffer] = {};
  int32_t seconds = 0;
  errno = 0;
  const int32_t r = call(path.c_str(), artist, kTagBuffer, album, kTagBuffer, &seconds);
  const int code = errno;
  // Success is exactly 1; errno just supplies the wording of the error. On failure info is not
  // touched.
  if (r != 1) {
    logger::Error("[SMBIOS] Call music_info error:", ErrnoText(code), ", return:", r);
    return model::Error::Plain("Lib smbios music_info error: " + ErrnoText(code));
  }
  info->Artist = TrimTag(artist, sizeof artist);
  info->Album = TrimTag(album, sizeof album);
  info->Duration = seconds;
  return {};
}

model::Error Binding::GetVideoDuration(const std::string& path, int64_t* seconds) {
  logger::Info("Get video info:", path);
  model::Error err;
  auto call = reinterpret_cast<decltype(&video_info)>(Lookup("video_info", &err));
  if (!call) {
    logger::Error("GetProcAddress error:", err);
    return err;
  }
  if (path.empty()) return model::Error::Plain("Lib smbios video_info error: empty path");
  int32_t secs = 0;
  // The export wants a buffer for this; its content is not used.
  char orientation[kTagBuffer] = {};
  errno = 0;
  const int32_t r = call(path.c_str(), &secs, orientation, kTagBuffer);
  const int code = errno;
  if (r != 1) {
    logger::Error("[SMBIOS] Call video_info error:", ErrnoText(code), ", return:", r);
    return model::Error::Plain("Lib smbios video_info error: " + ErrnoText(code));
  }
  *seconds = secs;
  return {};
}

namespace {

std::mutex process_mu;
std::unique_ptr<Binding> process_binding;  // guarded by process_mu

Binding& Process() {
  std::lock_guard<std::mutex> lock(process_mu);
  if (!process_binding) {
    Options options;
    platform::settings::Settings settings;
    std::string error;
    // If the settings cannot be loaded, the prefix list stays empty and each machine gets the
    // standard product words.
    if (platform::settings::Load("", &settings, &error)) {
      options.smb_product_prefixes = settings.smb_product_prefixes;
    }
    process_binding = std::make_unique<Binding>(std::move(options));
  }
  return *process_binding;
}

}  // namespace

// Destroys a binding made earlier, while Process hands out references that outlive its lock; hence
// the call belongs before any use.
void Setup(Options options) {
  std::lock_guard<std::mutex> lock(process_mu);
  process_binding = std::make_unique<Binding>(std::move(options));
}

model::Error ReadBIOS(BIOSInfo* info) { return Process().ReadBIOS(info); }

model::Error GetMusicInfo(const std::string& path, model::MusicInfo* info) {
  return Process().GetMusicInfo(path, info);
}

model::Error GetVideoDuration(const std::string& path, int64_t* seconds) {
  return Process().GetVideoDuration(path, seconds);
}

}  // namespace bios
