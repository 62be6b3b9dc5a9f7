#include <string>
#include <vector>

#include "server/lib/sessions/sessions.h"
#include "server/main/command_line.h"

int main(int argc, char** argv) {
  sessions::StartSweeper();
  return brevane::WinService(std::vector<std::string>(argv, argv + argc));
}
