/*
 * Turns a private JSON file into a Settings struct or into one error text. LoadFile is the core:
 * ReadPrivateFile checks and reads the file, the JSON library parses it, and Reader copies the
 * known keys over the defaults; the caller's struct is assigned only when all of that succeeded.
 * RegistryRoot and Load pick the path, with the environment variable first, and hand it to
 * LoadFile. Load keeps its first outcome for the life of the process, while RegistryRoot evaluates
 * the variable and its file anew on each call.
 */
#include "platform/settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "common/files/files.h"

namespace platform::settings {

namespace {

using nlohmann::json;

// A settings file is a few hundred bytes; anything far larger is not one.
constexpr off_t kMaxFileSize = 1 << 20;

// Only the three roots are computed here; the other defaults are the member initialisers of the
// struct. Reader writes over this result, so a key absent from the file keeps its default.
Settings Defaults() {
  Settings s;
  const std::string root = kDefaultPlatformRoot;
  s.registry_root = root + "/registry";
  s.service_root = root + "/services";
  s.dataprotect_root = root + "/dataprotect";
  return s;
}

// Reads the file without following a symlink and checks that only its owner can touch it.
bool ReadPrivateFile(const std::string& path, bool must_exist, bool* missing, std::string* text,
                     std::string* error) {
  const std::string where = "settings file " + path;
  *missing = false;
  struct stat st;
  // lstat looks at the link itself, so a symlink is reported as not being a regular file, even
  // when its target would be acceptable.
  if (lstat(path.c_str(), &st) != 0) {
    // Only absence is excused for an optional file. Another error, such as a folder that may not
    // be searched, still fails the load.
    if (errno == ENOENT && !must_exist) {
      *missing = true;
      // Returns true with *text untouched, so the caller must look at *missing before it uses the
      // text.
      return true;
    }
    *error = where + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = where + ": not a regular file";
    return false;
  }
  // O_NONBLOCK keeps a FIFO swapped in after the lstat from blocking the open.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = where + ": " + std::strerror(errno);
    return false;
  }
  // Becomes true on the last branch only. The checks below set the error and fall through instead
  // of returning, so that close runs for each outcome.
  bool ok = false;
  // The path may name another file by now than it did at the lstat, so the type is tested again,
  // and owner, mode and size are tested, on the descriptor that will be read.
  if (fstat(fd, &st) != 0) {
    *error = where + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *error = where + ": not a regular file";
  } else if (st.st_uid != geteuid()) {
    *error = where + ": owned by uid " + std::to_string(st.st_uid) + ", not by uid " +
             std::to_string(geteuid());
  } else if ((st.st_mode & 077) != 0) {
    char mode[8];
    // For 0644 the masked bits are 044, so the file is refused and the text says "mode 0644".
    // Owner bits are not restricted: 0700 passes. Four octal digits and the NUL fit the buffer.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = where + ": mode " + mode + " lets group or others in (want 0600)";
  } else if (st.st_size > kMaxFileSize) {
    *error = where + ": too large";
  } else {
    // A file of exactly 1048576 bytes still gets here; one byte more is too large.
    text->clear();
    if (const int err = common::files::ReadAll(fd, text); err != 0) {
      *error = where + ": " + std::strerror(err);
    } else {
      ok = true;
    }
  }
  close(fd);
  return ok;
}

// Walks the parsed document against the known keys. Messages name the key, never its value.
class Reader {
 public:
  Reader(std::string where, bool allow_registry_root)
      : where_(std::move(where)), allow_registry_root_(allow_registry_root) {}

  // The table pairs each key with a function that stores its value, and nothing is stored until
  // Object meets the key. For {"cloud": {"port": 8443}} Object finds "cloud", whose function calls
  // Object again with the prefix "cloud", which runs Port under the name "cloud.port". After a
  // failure *s may be partly filled, so the caller must discard it.
  bool Read(const json& doc, Settings* s) {
    // Tested here because Object would name the offending key, and the top level has none.
    if (!doc.is_object()) return Fail("the top level must be an object");
    return Object(
        "", doc,
        {
            {"listen", Text(&s->listen)},
            {"registry_root",
             [this, s](const std::string& name, const json& v) {
               // The key stays in the table even where it is refused, so the message says that it
               // is not allowed here instead of calling it unknown.
               if (!allow_registry_root_) {
                 return Fail(
                     "key \"registry_root\" is not allowed here (only in the file named by "
                     "BREVANE_SETTINGS)");
               }
               return Text(&s->registry_root)(name, v);
             }},
            {"service_root", Text(&s->service_root)},
            {"dataprotect_root", Text(&s->dataprotect_root)},
            {"smbios_table", Text(&s->smbios_table)},
            {"smb_product_prefixes", TextList(&s->smb_product_prefixes)},
            {"token_prefix", Text(&s->token_prefix)},
            {"wendrik_record", Text(&s->wendrik_record)},
            {"wendrik_key", Text(&s->wendrik_key)},
            {"realm", Text(&s->realm)},
            {"web_host", Text(&s->web_host)},
            {"privacy_host", Text(&s->privacy_host)},
            {"product_id", Text(&s->product_id)},
            {"download_host", Text(&s->download_host)},
            {"kestrum_script", Text(&s->kestrum_script)},
            {"kestrum_record", Text(&s->kestrum_record)},
            {"file_clean_interval", Interval(&s->file_clean_interval)},
            {"upload_scan_interval", Interval(&s->upload_scan_interval)},
            {"cloud",
             [this, s](const std::string& name, const json& v) {
               Cloud* c = &s->cloud;
               // The inner table is a temporary that lives until this call returns. That is long
               // enough, since Object runs the functions before it returns and keeps none of them.
               return Object(name, v,
                             {{"scheme", Text(&c->scheme)},
                              {"host", Text(&c->host)},
                              {"port", Port(&c->port)},
                              {"ca_file", Text(&c->ca_file)},
                              {"sign_format", Text(&c->sign_format)},
                              {"release", App(&c->release)},
                              {"staging", App(&c->staging)}});
             }},
            {"updater",
             [this, s](const std::string& name, const json& v) {
               Updater* u = &s->updater;
               return Object(name, v,
                             {{"host", Text(&u->host)},
                              {"list_override", Text(&u->list_override)},
                              {"debug_config", Text(&u->debug_config)},
                              {"ca_file", Text(&u->ca_file)},
                              {"dmi_dir", Text(&u->dmi_dir)},
                              {"machine_table", Text(&u->machine_table)}});
             }},
            {"http",
             [this, s](const std::string& name, const json& v) {
               HttpLimits* h = &s->http;
               // The two spill limits accept 0; the other limits start at 1. The upper bounds,
               // 86400 and 1048576, fit an int, which Count relies on when it narrows the value.
               return Object(name, v,
                             {{"body_timeout", Count(&h->body_timeout, 1, 86400)},
                              {"io_timeout", Count(&h->io_timeout, 1, 86400)},
                              {"body_budget_mib", Count(&h->body_budget_mib, 1, 1 << 20)},
                              {"sending_per_address", Count(&h->sending_per_address, 1, 1 << 20)},
                              {"spill_per_address", Count(&h->spill_per_address, 0, 1 << 20)},
                              {"spill_total_mib", Count(&h->spill_total_mib, 0, 1 << 20)}});
             }},
            {"m2m",
             [this, s](const std::string& name, const json& v) {
               M2m* m = &s->m2m;
               return Object(name, v,
                             {{"call_log", Text(&m->call_log)},
                              {"control_socket", Text(&m->control_socket)},
                              {"fail", TextList(&m->fail)},
                              {"standby_seconds", Seconds(&m->standby_seconds)},
                              {"standby_repeat_seconds", Seconds(&m->standby_repeat_seconds)}});
             }},
            {"uninstaller",
             [this, s](const std::string& name, const json& v) {
               Uninstaller* u = &s->uninstaller;
               return Object(name, v,
                             {{"firewall_root", Text(&u->firewall_root)},
                              {"cert_root", Text(&u->cert_root)},
                              {"root_certificate_name", Text(&u->root_certificate_name)},
                              {"cert_refresh", TextList(&u->cert_refresh)},
                              {"applications_dir", Text(&u->applications_dir)},
                              {"machine_data_dir", Text(&u->machine_data_dir)}});
             }},
        });
  }

  const std::string& error() const { return error_; }

 private:
  // Reads one value; gets the key's full dotted name for messages.
  using Field = std::function<bool(const std::string& name, const json& value)>;

  // Reads each member of an object through the field of its key; an unknown key is refused.
  bool Object(const std::string& prefix, const json& v,
              std::initializer_list<std::pair<const char*, Field>> fields) {
    if (!v.is_object()) return WrongType(prefix, "an object");
    for (const auto& [key, value] : v.items()) {
      // Builds the dotted name level by level: "cloud", then "cloud.release", then
      // "cloud.release.appkey".
      const std::string name = prefix.empty() ? key : prefix + "." + key;
      // The comparison is between a std::string and a C string, so it goes by content and is
      // case-sensitive. The key is captured under a new name because C++17 does not let a lambda
      // capture a structured binding directly.
      const auto* field = std::find_if(fields.begin(), fields.end(),
                                       [&k = key](const auto& f) { return k == f.first; });
      if (field == fields.end()) return Fail("unknown key \"" + name + "\"");
      // The first problem ends the walk through all levels, so error_ describes a single key.
      if (!field->second(name, value)) return false;
    }
    return true;
  }

  // Serves both the release and the staging object. Either member may be left out and then keeps
  // its default.
  Field App(CloudApp* app) {
    return [this, app](const std::string& name, const json& v) {
      return Object(name, v, {{"appid", Text(&app->appid)}, {"appkey", Text(&app->appkey)}});
    };
  }

  Field Text(std::string* out) {
    return [this, out](const std::string& name, const json& v) {
      // The type is tested before the value is fetched, because the library throws on a mismatch.
      // An empty string is accepted.
      if (!v.is_string()) return WrongType(name, "a string");
      *out = v.get<std::string>();
      return true;
    };
  }

  Field TextList(std::vector<std::string>* out) {
    return [this, out](const std::string& name, const json& v) {
      if (!v.is_array()) return WrongType(name, "an array of strings");
      // A list in the file replaces the earlier content instead of adding to it, so [] gives an
      // empty list. With ["a", 1] the "a" is already stored when the 1 is refused; LoadFile then
      // drops the whole struct.
      out->clear();
      for (const auto& item : v) {
        if (!item.is_string()) return WrongType(name, "an array of strings");
        out->push_back(item.get<std::string>());
      }
      return true;
    };
  }

  Field Port(int* out) {
    return [this, out](const std::string& name, const json& v) {
      // Also refuses a number written with a fraction, such as 443.0.
      if (!v.is_number_integer()) return WrongType(name, "an integer");
      // Fetched as 64 bits and narrowed only after the range test, so 4294967739 is refused
      // instead of being cut down to 443.
      const auto port = v.get<int64_t>();
      if (port < 1 || port > 65535) return Fail("key \"" + name + "\" must be a port (1-65535)");
      *out = static_cast<int>(port);
      return true;
    };
  }

  // Zero is allowed here, unlike in Interval; the upper bound is one day.
  Field Seconds(int* out) {
    return [this, out](const std::string& name, const json& v) {
      if (!v.is_number_integer()) return WrongType(name, "an integer");
      const auto n = v.get<int64_t>();
      if (n < 0 || n > 86400) return Fail("key \"" + name + "\" must be 0-86400 seconds");
      *out = static_cast<int>(n);
      return true;
    };
  }

  // A whole number within [lo, hi].
  Field Count(int* out, int64_t lo, int64_t hi) {
    // The bounds are captured by value because the function runs after Count has returned.
    return [this, out, lo, hi](const std::string& name, const json& v) {
      if (!v.is_number_integer()) return WrongType(name, "an integer");
      const auto n = v.get<int64_t>();
      if (n < lo || n > hi) {
        return Fail("key \"" + name + "\" must be " + std::to_string(lo) + "-" +
                    std::to_string(hi));
      }
      *out = static_cast<int>(n);
      return true;
    };
  }

  // A timer period: zero would spin.
  Field Interval(int* out) {
    return [this, out](const std::string& name, const json& v) {
      if (!v.is_number_integer()) return WrongType(name, "an integer");
      const auto n = v.get<int64_t>();
      if (n < 1 || n > 86400) return Fail("key \"" + name + "\" must be 1-86400 seconds");
      *out = static_cast<int>(n);
      return true;
    };
  }

  bool WrongType(const std::string& name, const char* want) {
    return Fail("key \"" + name + "\" must be " + want);
  }
  // Returns false so that a reader can report and fail in one return statement. The caller passes
  // key names, types and bounds, not the value found.
  bool Fail(const std::string& what) {
    error_ = where_ + ": " + what;
    return false;
  }

  std::string where_;
  bool allow_registry_root_;
  std::string error_;
};

int LineOf(const std::string& text, size_t byte) {
  if (byte > text.size()) byte = text.size();
  int line = 1;
  for (size_t i = 0; i + 1 < byte; ++i) {
    if (text[i] == '\n') ++line;
  }
  return line;
}

}  // namespace

std::string EnvPath() {
  const char* v = std::getenv("BREVANE_SETTINGS");
  return v ? v : "";
}

// Works on a local struct, so on failure *out keeps what it held. On success *error is not
// cleared; only the return value tells the outcome.
bool LoadFile(const std::string& path, bool must_exist, bool allow_registry_root, Settings* out,
              std::string* error) {
  std::string text;
  bool missing = false;
  if (!ReadPrivateFile(path, must_exist, &missing, &text, error)) return false;
  Settings s = Defaults();
  // Possible only when must_exist is false. The file member stays empty, which tells the caller
  // that no file was read.
  if (missing) {
    *out = std::move(s);
    return true;
  }
  const std::string where = "settings file " + path;
  json doc;
  try {
    // The whole text must be one JSON value: an empty file or anything but whitespace after the
    // closing brace is an error too.
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    // The library's own message quotes the text it read, which may be a secret.
    *error = where + ": bad JSON at line " + std::to_string(LineOf(text, e.byte));
    return false;
  }
  Reader reader(where, allow_registry_root);
  if (!reader.Read(doc, &s)) {
    *error = reader.error();
    return false;
  }
  // An empty root means the default, like an absent one.
  const Settings d = Defaults();
  // Text lets an empty string through, so {"service_root": ""} reaches this point without an
  // error.
  if (s.registry_root.empty()) s.registry_root = d.registry_root;
  if (s.service_root.empty()) s.service_root = d.service_root;
  if (s.dataprotect_root.empty()) s.dataprotect_root = d.dataprotect_root;
  s.file = path;
  *out = std::move(s);
  return true;
}

// Does not go through Load, so asking for the root does not fix the process's settings. The named
// file is checked in full: a mistake in an unrelated key makes this fail as well.
bool RegistryRoot(std::string* root, std::string* error) {
  const std::string path = EnvPath();
  if (path.empty()) {
    *root = Defaults().registry_root;
    return true;
  }
  Settings s;
  if (!LoadFile(path, true, true, &s, error)) return false;
  *root = s.registry_root;
  return true;
}

bool Load(const std::string& default_path, Settings* out, std::string* error) {
  // Holds a failure as well as a success. If the first call fails, later calls return the same
  // error even after the file has been corrected.
  struct Kept {
    bool ok = false;
    Settings settings;
    std::string error;
  };
  // The first caller's view wins; the static's initialisation is thread-safe.
  static const Kept kept = [&default_path] {
    // Runs during the first call only, so the captured reference is still valid; a default_path
    // given in a later call has no effect.
    Kept k;
    const std::string env = EnvPath();
    if (!env.empty()) {
      // A file named by the variable must exist and may set registry_root; the default file below
      // may be absent and may not set it.
      k.ok = LoadFile(env, true, true, &k.settings, &k.error);
    } else if (!default_path.empty()) {
      k.ok = LoadFile(default_path, false, false, &k.settings, &k.error);
    } else {
      k.settings = Defaults();
      k.ok = true;
    }
    return k;
  }();
  if (kept.ok) {
    *out = kept.settings;
  } else {
    *error = kept.error;
  }
  return kept.ok;
}

}  // namespace platform::settings
