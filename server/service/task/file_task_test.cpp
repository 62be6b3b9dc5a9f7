/*
 * Exercises a file task's JSON form and the in-memory task table: trimming on push, listing,
 * counting, control commands and expiry. Each table test pushes tasks from one helper into its own
 * table and then queries it. Pushed tasks are shared, not copied, so a control command's state
 * change shows in the pointer a test kept.
 */
#include "server/service/task/file_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace service::task {
namespace {

// The defaults (user F, device u1, type cp) match the caller used in the queries below, so a test
// spells out just what makes a task differ.
std::shared_ptr<FileTask> Task(const std::string& pid, int8_t state, const std::string& uid = "F",
                               const std::string& uuid = "u1", const std::string& type = "cp") {
  auto t = std::make_shared<FileTask>();
  t->PID = pid;
  t->State = state;
  t->UserID = uid;
  t->UUID = uuid;
  t->Type = type;
  return t;
}

// Keeps the list's order, so comparing the result checks sorting as well as filtering.
std::vector<std::string> Pids(const std::vector<nlohmann::ordered_json>& list) {
  std::vector<std::string> out;
  for (const auto& j : list) out.push_back(j["pid"]);
  return out;
}

TEST(FileTaskTest, JsonKeysInOrderWithNullLists) {
  FileTask t;
  t.PID = "cp.abcdefABCDEF";
  t.Length = 5;
  t.State = kStateFailed;
  const auto j = t.ToJSON();
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, so the comparison fails when a key moves, not just
  // when one is missing.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id",        "uid",       "uuid",   "username",      "pid",      "client",
                      "type",      "paths",     "failed", "checked_paths", "to_dir",   "to_area",
                      "from_area", "overwrite", "size",   "len",           "total",    "count",
                      "state",     "err_code",  "speed",  "create_at",     "start_at", "end_at"}));
  EXPECT_TRUE(j["failed"].is_null());
  EXPECT_TRUE(j["checked_paths"].is_null());
  EXPECT_EQ(j["len"], 5);
  EXPECT_EQ(j["state"], -1);

  t.FailedPaths.push_back({"backup\\u1\\x", -40004, "File not found"});
  t.CheckedPaths.push_back({"backup\\u1\\a", "/abs/a", false, 3, 1, "", "", ""});
  EXPECT_EQ(t.ToJSON()["failed"].dump(),
            R"([{"path":"backup\\u1\\x","errno":-40004,"errmsg":"File not found"}])");
  // The absolute path stays private.
  EXPECT_EQ(t.ToJSON()["checked_paths"].dump(),
            R"([{"path":"backup\\u1\\a","can_link":false,"size":3,"total":1}])");
}

TEST(FileTaskTableTest, TrimDropsOldestFinishedOnly) {
  FileTaskTable table;
  // Ten finished tasks fill the table; the eleventh push drops done0, the first one in, and done1
  // stays.
  for (int i = 0; i < 10; ++i) table.Push(Task("done" + std::to_string(i), kStateDone));
  table.Push(Task("new", kStateRunning));
  EXPECT_EQ(table.Size(), 10u);
  EXPECT_EQ(table.Find("done0"), nullptr);
  EXPECT_NE(table.Find("done1"), nullptr);

  FileTaskTable busy;
  // With no finished task to drop, the table grows past ten instead of losing an active one.
  for (int i = 0; i < 10; ++i) busy.Push(Task("run" + std::to_string(i), kStateRunning));
  busy.Push(Task("eleventh", kStateCreated));
  EXPECT_EQ(busy.Size(), 11u);
}

TEST(FileTaskTableTest, ListFiltersByCallerTypeAndArea) {
  FileTaskTable table;
  table.Push(Task("cp1", kStateDone));
  table.Push(Task("mv1", kStateDone, "F", "u1", "mv"));
  table.Push(Task("other-user", kStateDone, "G", "u1"));
  table.Push(Task("other-device", kStateDone, "F", "u3"));
  auto safe = Task("cp-safe", kStateRunning);
  safe->ToArea = model::kAreaSafebox;
  table.Push(safe);

  // Newest first: cp-safe was pushed last. An empty type list falls back to the single type
  // argument.
  EXPECT_EQ(Pids(table.List("F", "u1", "cp", {}, 0)), (std::vector<std::string>{"cp-safe", "cp1"}));
  EXPECT_EQ(Pids(table.List("F", "u1", "cp", {"cp", "mv"}, 0)),
            (std::vector<std::string>{"cp-safe", "mv1", "cp1"}));
  // G's task now appears, but the one of device u3 still does not.
  EXPECT_EQ(Pids(table.List("", "u1", "cp", {}, 0)),
            (std::vector<std::string>{"cp-safe", "other-user", "cp1"}));
  // The last argument selects by area: 1 leaves the safebox task, 2 the other one, and 0 above
  // took both.
  EXPECT_EQ(Pids(table.List("F", "u1", "cp", {}, 1)), (std::vector<std::string>{"cp-safe"}));
  EXPECT_EQ(Pids(table.List("F", "u1", "cp", {}, 2)), (std::vector<std::string>{"cp1"}));
}

TEST(FileTaskTableTest, CountTreatsPresentEmptyListsAsFilters) {
  FileTaskTable table;
  table.Push(Task("a", kStateCreated));
  table.Push(Task("b", kStateRunning, "F", "u1", "mv"));
  table.Push(Task("c", kStateDone));
  // An absent filter lets all three tasks through, while a present empty list matches nothing and
  // counts 0.
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> types;
    std::optional<std::vector<int32_t>> states;
    int64_t want;
  } cases[] = {
      {"absent", std::nullopt, std::nullopt, 3},
      {"empty types", std::vector<std::string>{}, std::nullopt, 0},
      {"cp", std::vector<std::string>{"cp"}, std::nullopt, 2},
      {"not started or running", std::nullopt, std::vector<int32_t>{0, 1}, 2},
      {"cp done", std::vector<std::string>{"cp"}, std::vector<int32_t>{4}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.Count("F", "u1", c.types, c.states, 0), c.want) << c.name;
  }
}

TEST(FileTaskTableTest, ControlCancelsActiveDeletesAnyAndSkipsOthers) {
  FileTaskTable table;
  auto running = Task("run", kStateRunning);
  auto done = Task("done", kStateDone);
  auto foreign = Task("foreign", kStateRunning, "A", "u1");
  table.Push(running);
  table.Push(done);
  table.Push(foreign);

  // One of the four IDs takes effect: done has already finished, foreign belongs to user A, and
  // missing is not in the table.
  table.Control("F", "u1", {"run", "done", "foreign", "missing"}, "cancel");
  EXPECT_EQ(running->State, kStateCancelled);
  EXPECT_EQ(done->State, kStateDone);
  EXPECT_EQ(foreign->State, kStateRunning);

  // Delete marks even a finished task cancelled before it leaves the table; the state is still
  // readable because the test holds its own pointer.
  table.Control("F", "u1", {"done"}, "delete");
  EXPECT_EQ(done->State, kStateCancelled);
  EXPECT_EQ(table.Find("done"), nullptr);
  EXPECT_EQ(table.Size(), 2u);
}

TEST(FileTaskTableTest, CleanRemovesTasksEndedMoreThanADayAgo) {
  const int64_t now = 1'700'000'000;
  FileTaskTable table;
  auto keep = Task("keep", kStateDone);
  // The limit is strict: an age of exactly 86400 seconds stays, 86401 goes.
  keep->EndAt = now - 86400;
  auto go = Task("go", kStateDone);
  go->EndAt = now - 86401;
  auto refused = Task("refused", kStateFailed);  // refused before its start: EndAt 0
  // This one has no EndAt either; its running state is what keeps it.
  auto active = Task("active", kStateRunning);
  table.Push(keep);
  table.Push(go);
  table.Push(refused);
  table.Push(active);

  table.Clean(now);
  EXPECT_NE(table.Find("keep"), nullptr);
  EXPECT_NE(table.Find("active"), nullptr);
  EXPECT_EQ(table.Find("go"), nullptr);
  EXPECT_EQ(table.Find("refused"), nullptr);
  EXPECT_EQ(table.Size(), 2u);
}

}  // namespace
}  // namespace service::task
