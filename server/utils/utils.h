// The server's small helpers: the work folder, the shared registry key, file and folder facts,
// the HTTP client for the maker's cloud, random texts, digests, the PC's network identity,
// version numbers and the one conversion between virtual and disk paths.
//
// Every function may be called from any thread. Only the HTTP client keeps state (made once).
#ifndef SERVER_UTILS_UTILS_H_
#define SERVER_UTILS_UTILS_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/error.h"

namespace common::curl {
class Cancel;
}  // namespace common::curl

namespace utils {

// ---- Work folder and the shared registry key ----

// The product's shell-folder class id and the machine key (HKLM) that holds every shared value.
inline constexpr char kProductClsid[] = "{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}";
inline constexpr char kProductKey[] =
    "SOFTWARE\\Classes\\CLSID\\{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}\\shell\\open\\command";

// Value names under kProductKey.
inline constexpr char kBrevaneWorkdir[] = "BrevaneWorkdir";
inline constexpr char kWakeServerHostName[] = "WakeServerHostName";
inline constexpr char kWakeServerPort[] = "WakeServerPort";
inline constexpr char kBiosSn[] = "BiosSn";
inline constexpr char kHaveUwp[] = "HaveUwp";

// Where the work folder goes when nothing better is known.
inline constexpr char kFallbackWorkdir[] = "/var/lib/brevane";

// The folder holding the running program (from /proc/self/exe).
model::Error Pwd(std::string* dir);

// The server's work folder: "brevane" under BrevaneWorkdir, else under the user's home folder,
// else under Pwd, else kFallbackWorkdir. Prints the source it used to stdout. Never fails.
std::string Workdir();

// Go's filepath.Join on POSIX: one "/" between non-empty parts, then cleaned ("." and ".."
// resolved lexically, no trailing "/").
std::string JoinPath(std::string_view a, std::string_view b);

// One text value of an HKLM key; a missing key or value is an error.
model::Error ReadRegistry(const std::string& key, const std::string& name, std::string* value);

// Several values of an HKLM key; only a key that cannot be opened is an error, a value that
// cannot be read maps to "".
model::Error ReadRegistrys(const std::string& key, const std::vector<std::string>& names,
                           std::map<std::string, std::string>* values);

// Writes the values, creating the key when missing (logged at debug). An empty map does nothing.
model::Error WriteRegistry(const std::string& key,
                           const std::map<std::string, std::string>& values);

// ---- Files and folders ----

// True when the path exists as a name (a dangling symlink exists too).
bool IsExist(const std::string& path);

// Linux has no hidden attribute: succeeds without changing anything.
model::Error HiddenFile(const std::string& path);

// Space of the file system holding the path, or its nearest existing ancestor. The path must be
// absolute ("Invalid dir path" otherwise).
model::Error GetDiskSpace(const std::string& path, uint64_t* total, uint64_t* avail,
                          uint64_t* free);

// Whether `bytes` more fit into a folder (a disk path), counting the space available there: the
// free-space check of the server's own copies (a decrypted safebox file, a user's picture), as
// of copy jobs. A query that fails lets them through, as nothing is known then.
bool HasRoomFor(const std::string& folder, uint64_t bytes);

// True when the folder holds no entry at all, or cannot be read (missing, a file, no access).
bool IsEmptyDir(const std::string& path);

// Counts files and folders under a path and adds up the file sizes; symlinks count as files and
// are never followed. A path that is not a folder gives (1, 0, its size). Fails only when the
// path itself cannot be queried. With `skip_parts`, what the server is making below the path (a
// part file or folder it has on a part journal now, PartJournal::Holds) is left out, with all it
// holds; an item of the part-file form that is not the server's counts as any other.
model::Error StatisticFile(const std::string& path, int64_t* files, int64_t* folders,
                           int64_t* bytes, bool skip_parts = false);

// "1.50KB": two decimals and a unit of powers of 1024 (B, KB, MB, GB, TB, PB).
std::string FormatFileSize(int64_t size);

// ---- HTTP client ----

// Form values: a name to its texts, encoded sorted by name.
using Values = std::map<std::string, std::vector<std::string>>;

// Go's url.QueryEscape: letters, digits and "-_.~" stay, a space becomes "+", the rest %XX.
std::string QueryEscape(std::string_view s);

// "a=1&b=2+3": names sorted, each value of a name in order, both sides QueryEscaped.
std::string EncodeValues(const Values& values);

struct HttpResponse {
  long status = 0;  // 0 when no answer came
  std::string body;
};

// Fresh connection per request, connect time-out 30 s (TLS included), TCP keep-alive probes every
// 30 s, no proxy whatever the environment says, redirects followed (up to 10), TLS verified
// against the system's roots plus `ca_file` when given. A whole request may take 120 s and an
// answer's body 1 MiB; beyond either the request fails. Safe to share.
class Client {
 public:
  struct Options {
    std::string ca_file;  // an extra trusted CA (PEM); empty: the system's roots only
  };
  explicit Client(Options options);
  ~Client();

  // Ends the requests in flight at once and fails every later one at once, for good: the
  // process's stop must not wait out a slow cloud. Any thread.
  void CancelAll() const;

  // Where a failed request stopped: before an answer came, or while its body was read.
  enum class Stage { kSend, kBody };

  // Sends one request; `content_type` empty sends no such header. Fails when no complete answer
  // came, setting *stage (may be null); the error text never holds the URL's query or the body.
  model::Error Do(const std::string& method, const std::string& url, const std::string& body,
                  const std::string& content_type, HttpResponse* response,
                  Stage* stage = nullptr) const;

 private:
  Options options_;
  std::unique_ptr<common::curl::Cancel> cancel_;
};

// The process's client, made on the first call with `cloud.ca_file` of the settings as
// platform::settings::Load gives them: the server loads its settings before any request.
const Client& HttpClient();

// GET of the URL. With `values` (even empty) the URL's query is replaced by their encoding.
// A failed request logs "Http get[<url>] error: ..." (the URL as passed) and returns status 0.
// The status is not judged: a 500 comes back as 500 with its body and no error.
model::Error HttpGet(const std::string& url, const std::optional<Values>& values,
                     HttpResponse* response);

// POST of the encoded values as "application/x-www-form-urlencoded"; failures as for HttpGet
// ("Http post[<url>] form error: ...").
model::Error HttpPostForm(const std::string& url, const Values& values, HttpResponse* response);

// ---- Random texts and digests ----

// n characters drawn uniformly from [0-9a-zA-Z] by the system's secure random source.
std::string RandomString(int n);

// The hidden name a file being written by the server keeps until it is whole
// (".brevane-<16 random>.part"), and the test for one. Only the server makes such names.
std::string PartFileName();
bool IsPartFileName(std::string_view name);

// Lower-case hex digests of the bytes.
std::string MD5(std::string_view text);
std::string Sha256(std::string_view text);

// ---- The PC on the network ----

struct IpAddr {
  int family = 0;                   // AF_INET or AF_INET6
  std::array<uint8_t, 16> bytes{};  // the first 4 used for AF_INET
};

struct NetInterface {
  std::string name;
  std::vector<uint8_t> mac;  // the hardware address; empty when none or all zero
  std::vector<IpAddr> addrs;
};

// The interfaces in index order, with their addresses (from getifaddrs).
model::Error ListInterfaces(std::vector<NetInterface>* out);

// The first IPv4 (or IPv4-mapped) address that is not loopback, in dotted form.
// None: "Get lan ip failure".
model::Error ChooseIPAddress(const std::vector<NetInterface>& interfaces, std::string* ip);
model::Error IPAddress(std::string* ip);

// The hardware address ("aa:bb:cc:dd:ee:ff") of the first interface whose name contains "eth"
// (case-sensitive), else of the last interface; "" for an interface without one, or no interfaces.
std::string ChooseMacAddress(const std::vector<NetInterface>& interfaces);
std::string MacAddress();

// "1.0.0.5" -> 1000005: each part printed with at least two digits after a leading "0", read as
// a 32-bit number; 0 for an empty text or a result that does not fit.
int32_t ParseVersion(const std::string& version);

// ---- Virtual paths ----

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool ValidUtf8(std::string_view s);

// Virtual paths use "\" ("backup\u1\a.jpg", "\srv\share\a.jpg"); the disk uses "/". to_disk turns
// every "\" or "/" into "/"; to_virtual turns "/" into "\". Both refuse control characters and
// invalid UTF-8; to_disk also refuses drive forms ("C:...") and a leading "\\" (or "//"), and
// to_virtual a name holding "\". Nothing is resolved: callers check containment.
model::Error to_disk(std::string_view virtual_path, std::string* disk_path);
model::Error to_virtual(std::string_view disk_path, std::string* virtual_path);

}  // namespace utils

#endif  // SERVER_UTILS_UTILS_H_
