// Runs one request scenario in a process of its own, for the cases that change process-wide
// state: settings, proxies, the trace switch, file size limits, exit.
//   updater_child get URL            exit 0 when the GET succeeds, 1 when it fails
//   updater_child twice URL          two GETs; exit 0 when both succeed
//   updater_child trace POST_URL GET_URL...   a form POST, then each GET
//   updater_child fsize URL PATH     prints "result=R exists=E" for a download under a 300 KiB
//   limit
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "updater/log.h"
#include "updater/utils.h"
#include "updater/web_request.h"

namespace {

using namespace updater;

bool Get(const std::string& url) {
  std::string body;
  int status = 0;
  const bool ok = HttpRequestString(kHttpGet, url, "application/oct-stream", "", &body, &status);
  std::printf("status=%d\n", status);
  return ok;
}

int Run(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  SetLogLevel(DefaultLogPath(), 5);
  if (mode == "get" && argc == 3) return Get(argv[2]) ? 0 : 1;
  if (mode == "twice" && argc == 3) return Get(argv[2]) && Get(argv[2]) ? 0 : 1;
  if (mode == "trace" && argc >= 4) {
    CSharedPtr<CHttpWebRequest> post = CreateWebRequest(kHttpPost, argv[2]);
    post->AddParam("password", "x");
    post->AddParam("n", "1");
    bool ok = post->Send();
    for (int i = 3; i < argc; ++i) ok = Get(argv[i]) && ok;
    return ok ? 0 : 1;
  }
  if (mode == "fsize" && argc == 4) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {300 * 1024, 300 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    CSharedPtr<CHttpWebRequest> request = CreateWebRequest(kHttpGet, argv[2]);
    const bool ok = request->DownloadToFile(argv[3], false);
    std::printf("result=%d exists=%d\n", ok ? 1 : 0, FileExists(argv[3]) ? 1 : 0);
    return 0;
  }
  std::fprintf(stderr, "usage: updater_child get|twice|trace|fsize ...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
