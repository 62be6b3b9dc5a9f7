// The server's life: the start-up sequence, run as a background task, and the stop step.
#ifndef SERVER_MAIN_PROGRAM_H_
#define SERVER_MAIN_PROGRAM_H_

#include <string>

#include "server/model/error.h"

namespace brevane {

// The five-line version banner, each line ended by a line end.
std::string VersionBanner(const std::string& name);

// Writes the banner to stdout with `console`, else logs it as one info message after a line end.
void LogVersion(const std::string& name, bool console);

// The start-up sequence for the work folder `workdir`: its "log" folder, the file log, the
// banner and the work-folder line. Returns the first fatal step's error.
model::Error InitProgram(const std::string& workdir);

class Program {
 public:
  explicit Program(std::string workdir) : workdir_(std::move(workdir)) {}

  // Launches the server's task and returns at once, before any start-up step has run.
  model::Error Start();

  // Writes "### Stop brevane service !" (no line end) to stdout and flushes the log. Stops
  // nothing else: the process ends soon after.
  model::Error Stop();

 private:
  std::string workdir_;
};

}  // namespace brevane

#endif  // SERVER_MAIN_PROGRAM_H_
