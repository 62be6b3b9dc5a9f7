#include <csignal>
#include <string>
#include <vector>

#include "server/lib/sessions/sessions.h"
#include "server/main/command_line.h"

int main(int argc, char** argv) {
  // A client that goes away mid-answer must end only its own connection: sendfile(2) has no
  // MSG_NOSIGNAL, so the signal is ignored for the whole process before any thread starts.
  std::signal(SIGPIPE, SIG_IGN);
  sessions::StartSweeper();
  return brevane::WinService(std::vector<std::string>(argv, argv + argc));
}
