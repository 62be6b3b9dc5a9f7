// The command line: the first argument picks a command; anything not listed runs the server.
#ifndef SERVER_MAIN_COMMAND_LINE_H_
#define SERVER_MAIN_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace brevane {

// Writes the help text to stdout.
void Usage();

// Runs the command named by args[1] (args[0] is the program path); returns the exit code.
int WinService(const std::vector<std::string>& args);

}  // namespace brevane

#endif  // SERVER_MAIN_COMMAND_LINE_H_
