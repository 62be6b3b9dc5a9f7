// Copy jobs under disk faults: whatever fails, each target is absent or whole, never partial.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "server/api/file/copy_move.h"
#include "server/api/file/file_testing.h"
#include "server/service/system/system_testing.h"
#include "server/service/task/file_task.h"

namespace api::file {
namespace {

namespace fs = std::filesystem;
using FaultFs = ::service::system::testing::FaultFs;

// Runs a real copy job over a small tree, with the job's file creation and copying routed through
// fault_, so the targets on disk can be compared with the sources.
class CopyFaultTest : public testing::FileServer {
 protected:
  void TearDown() override {
    // manageFiles puts each task in a process-wide table, and those tasks point at this fixture's
    // fault_, so they must go before the fixture does.
    service::task::ProcessFileTasks().Clear();
    FileServer::TearDown();
  }

  static std::string Read(const std::string& disk) {
    std::ifstream in(disk, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Three files, one large enough to take several short writes.
  std::map<std::string, std::string> MakeTree() {
    // At 4096 bytes a write, the 307200 bytes of b.bin take 75 writes.
    std::map<std::string, std::string> files = {
        {"a.txt", "alpha"}, {"b.bin", std::string(300 * 1024, 'b')}, {"c.txt", "gamma"}};
    fs::create_directories(RootDisk("backup/u1/tree"));
    for (const auto& [name, data] : files)
      db::testing::WriteFile(RootDisk("backup/u1/tree/" + name), data);
    return files;
  }

  std::shared_ptr<FileTask> CopyTree() {
    auto task = std::make_shared<FileTask>();
    task->UserID = "F";
    task->UUID = "u1";
    task->PID = "cp.fault";
    task->Type = "cp";
    task->Paths = {"backup\\u1\\tree"};
    task->ToDir = "backup\\u1\\dst";
    task->Files = &fault_;
    // Called directly, not through a job thread, so the job has ended when this returns. The
    // folder dst need not exist: the job makes it because the entry is a folder.
    manageFiles(task);
    return task;
  }

  FaultFs fault_;
};

TEST_F(CopyFaultTest, EveryTargetIsAbsentOrWhole) {
  struct Case {
    const char* name;
    bool buffered;
    size_t write_limit;
    FaultFs::Op op;  // kOpen: no fault
    int err;
    int missing;  // targets the fault leaves out, at least
  };
  const Case cases[] = {
      {"short writes", true, 4096, FaultFs::kOpen, 0, 0},
      {"ENOSPC in the kernel copy", false, 0, FaultFs::kWrite, ENOSPC, 1},
      {"ENOSPC through the buffer", true, 0, FaultFs::kWrite, ENOSPC, 1},
      {"failed flush", false, 0, FaultFs::kSync, EIO, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A target left by the case before would pass as whole and hide a failure.
    fs::remove_all(RootDisk("backup/u1"));
    const auto files = MakeTree();
    fault_.Clear();
    fault_.buffered_only = c.buffered;
    fault_.write_limit = c.write_limit;
    // At least one file must get through: a failed walk removes the folders it made if they are
    // empty, and listing dst/tree below would then throw.
    if (c.op != FaultFs::kOpen) fault_.FailFile(c.op, 2, c.err);

    const auto task = CopyTree();
    int missing = 0;
    for (const auto& [name, data] : files) {
      const std::string target = RootDisk("backup/u1/dst/tree/" + name);
      if (!fs::exists(target)) {
        ++missing;
        continue;
      }
      EXPECT_EQ(Read(target).size(), data.size()) << name;
      // Not EXPECT_EQ, which would print both contents, up to 300 KiB each, on a mismatch.
      EXPECT_TRUE(Read(target) == data) << name;
    }
    if (c.missing == 0) {
      EXPECT_EQ(missing, 0) << task->String();
    } else {
      // A lower bound, since the first failed file ends the walk: if b.bin fails, c.txt is never
      // tried and two are missing.
      EXPECT_GE(missing, c.missing) << task->String();
    }
    // No half-written part file stays behind.
    for (const auto& entry : fs::directory_iterator(RootDisk("backup/u1/dst/tree"))) {
      // Parts are staged in the target's own folder, so one left behind shows up here under a name
      // the source lacks.
      EXPECT_TRUE(files.count(entry.path().filename().string())) << entry.path();
    }
  }
}

}  // namespace
}  // namespace api::file
