#include <string>
#include <vector>

#include "server/main/command_line.h"

int main(int argc, char** argv) {
  return brevane::WinService(std::vector<std::string>(argv, argv + argc));
}
