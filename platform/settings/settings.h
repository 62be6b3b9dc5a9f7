// The system's settings file: one JSON object, mode 0600, owned by the user that reads it.
// Never compiled in and never logged: errors name the file and the key, never a value.
#ifndef PLATFORM_SETTINGS_SETTINGS_H_
#define PLATFORM_SETTINGS_SETTINGS_H_

#include <string>
#include <vector>

namespace platform::settings {

// Where a stand-in keeps its state when no setting names a folder.
inline constexpr char kDefaultPlatformRoot[] = "/var/lib/brevane-platform";

struct CloudApp {
  std::string appid;
  std::string appkey;
};

// The maker's cloud as the server and the desktop program reach it.
struct Cloud {
  std::string scheme = "https";
  std::string host;
  int port = 443;
  std::string ca_file;      // extra CA for TLS; empty: the system store only
  std::string sign_format;  // the fixed text the request signature hashes
  CloudApp release;
  CloudApp staging;
};

// The update library's part ("updater" object).
struct Updater {
  std::string host;
  std::string list_override;
  std::string debug_config;
  std::string ca_file;
  std::string dmi_dir = "/sys/class/dmi/id";
  std::string machine_table;
};

// The remote-connectivity stand-in library and the server's standby timing ("m2m" object).
struct M2m {
  std::string call_log;             // JSON lines of every export call; empty: none
  std::string control_socket;       // Unix socket that drives the stand-in; empty: none
  std::vector<std::string> fail;    // exports that fail from the start
  int standby_seconds = 300;        // last client gone this long: "normal"
  int standby_repeat_seconds = 10;  // the same state again within this is not published
};

// Limits the HTTP server keeps against slow, lying or hostile clients ("http" object).
struct HttpLimits {
  // Seconds a body read before its handlers may take, plus one second per 64 KiB it declares.
  int body_timeout = 30;
  // Seconds an answer may go without the client taking a byte before its connection is cut.
  int io_timeout = 60;
  // MiB of request bodies held in memory at once by all connections; past it: 503.
  int body_budget_mib = 256;
  // Connections of one client address that may be sending a body at once; past it: 503.
  int sending_per_address = 128;
  // Uploads of one address spilling a file part to disk before any session or pid came.
  int spill_per_address = 4;
  // MiB all such spills may hold on disk together.
  int spill_total_mib = 256;
};

// The uninstaller's stand-in roots and names ("uninstaller" object).
struct Uninstaller {
  std::string firewall_root;              // folder of the firewall rule file; empty: none
  std::string cert_root;                  // folder of the trusted root PEM files; empty: none
  std::string root_certificate_name;      // subject CN of the product's root certificate
  std::vector<std::string> cert_refresh;  // program and arguments run after a removal
  std::string applications_dir = "/usr/share/applications";
  std::string machine_data_dir;  // empty: nothing to remove
};

struct Settings {
  std::string listen = "127.0.0.1:80";
  std::string registry_root;     // default kDefaultPlatformRoot + "/registry"
  std::string service_root;      // default kDefaultPlatformRoot + "/services"
  std::string dataprotect_root;  // default kDefaultPlatformRoot + "/dataprotect"
  std::string smbios_table;      // empty: read the firmware table from sysfs
  std::vector<std::string> smb_product_prefixes;
  std::string token_prefix;
  std::string wendrik_record;  // usage-tracking stand-in: JSON lines of its calls; empty: none
  std::string wendrik_key;     // the usage-tracking application key the desktop passes on
  // The desktop sign-in: the account realm, the web hosts of its two links, the product id.
  std::string realm;
  std::string web_host;
  std::string privacy_host;
  std::string product_id;
  std::string download_host;      // host of the Windows client installer link
  std::string kestrum_script;     // account-library stand-in: scripted outcome; empty: none
  std::string kestrum_record;     // account-library stand-in: JSON lines of its calls; empty: none
  int file_clean_interval = 600;  // seconds between cleanings of finished file tasks
  int upload_scan_interval = 7200;  // seconds between scans for stale upload files
  Cloud cloud;
  Updater updater;
  M2m m2m;
  HttpLimits http;
  Uninstaller uninstaller;

  std::string file;  // the file these came from; empty when they are the defaults
};

// The file named by BREVANE_SETTINGS, or "" when the variable is unset or empty.
std::string EnvPath();

// Reads and checks one settings file. `must_exist` false: a missing file gives the defaults.
// `allow_registry_root` false refuses the key "registry_root" (the default file is found through
// the registry, so it cannot move the registry). On failure returns false and sets *error to a
// text naming the file and the key or the problem, never a value.
bool LoadFile(const std::string& path, bool must_exist, bool allow_registry_root, Settings* out,
              std::string* error);

// The registry stand-in's root: "registry_root" of the file named by BREVANE_SETTINGS, else the
// default. Fails only when that file fails to load.
bool RegistryRoot(std::string* root, std::string* error);

// The process's settings: the file named by BREVANE_SETTINGS, else `default_path` when given
// (a missing default file gives the defaults). Loaded once and kept; later calls return the
// first result.
bool Load(const std::string& default_path, Settings* out, std::string* error);

}  // namespace platform::settings

#endif  // PLATFORM_SETTINGS_SETTINGS_H_
