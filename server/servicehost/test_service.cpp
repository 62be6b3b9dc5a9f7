// A program for the service host's tests:
//   test_service service <mode> <service root> <marks file>
//   serve       Start and Stop succeed
//   fail-start  Start fails
//   fatal       Start succeeds, then its start task reports a fatal failure
//   hang-stop   Stop never returns, like a program that ignores the stop request
// Appends "start <pid>" and "stop <pid>" to the marks file as the hooks run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "server/servicehost/servicehost.h"

namespace {

class Program : public servicehost::Interface {
 public:
  Program(std::string mode, std::string marks) : mode_(std::move(mode)), marks_(std::move(marks)) {}
  ~Program() override {
    if (task_.joinable()) task_.join();
  }

  model::Error Start(servicehost::Service& s) override {
    Mark("start");
    if (mode_ == "fail-start") return model::Error::Plain("start refused");
    if (mode_ == "fatal") {
      task_ = std::thread([&s] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.ReportFatal(model::Error::Plain("start-up failed"));
      });
    }
    return {};
  }

  model::Error Stop(servicehost::Service&) override {
    Mark("stop");
    while (mode_ == "hang-stop") pause();
    return {};
  }

 private:
  void Mark(const char* what) {
    if (FILE* f = std::fopen(marks_.c_str(), "a")) {
      std::fprintf(f, "%s %d\n", what, getpid());
      std::fclose(f);
    }
  }

  std::string mode_;
  std::string marks_;
  std::thread task_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  Program program(argv[2], argv[4]);
  servicehost::HostOptions options;
  options.service_root = argv[3];
  options.settings_path = "/nonexistent";
  servicehost::Config config;
  config.Name = "HostTest";
  std::unique_ptr<servicehost::Service> service;
  if (servicehost::New(&program, config, &service, options)) return 2;
  return service->Run() ? 1 : 0;
}
