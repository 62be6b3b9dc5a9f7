/*
 * Pins the exact JSON the event builders produce, compared as whole strings, so a changed key, key
 * order, escape or receiver fails a test. One test runs a table of builders fed with plain values;
 * the other covers the builders that take a task record, whose content must equal that record's
 * own text. No hub runs here: each event is encoded directly with String().
 */
#include "server/service/event/events.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/model/records.h"

namespace service::event {
namespace {

model::SystemTask Task() {
  model::SystemTask t;
  t.ID = 3;
  t.TID = "t1";
  t.Name = "unbind";
  t.Type = "unbind";
  t.UserID = "u7";
  t.Status = 1;
  return t;
}

// Content keys are expected in alphabetical order whatever the argument or field order:
// DecryptProgress begins with Pid, yet its text begins with errmsg. An empty client list must give
// [] rather than null or a missing key.
TEST(EventsTest, WireTextOfEveryKeyValueEvent) {
  struct Case {
    EventMsg msg;
    std::string want;
  };
  const std::string ten_kb(10 * 1024, 'x');
  const Case cases[] = {
      {DeviceNameEvent("u2", "PC-1"),
       R"({"channel":"sys","uid":"ALL","action":"chdevname","content":{"devicename":"PC-1","uid":"u2"}})"},
      // Written escaped and whole, like every API answer.
      {DeviceNameEvent("u2", "<a href=\"x\">&" + ten_kb),
       R"({"channel":"sys","uid":"ALL","action":"chdevname","content":{"devicename":"\u003ca href=\"x\"\u003e\u0026)" +
           ten_kb + R"(","uid":"u2"}})"},
      {StandbyEvent(Standby::kNormal),
       R"({"channel":"sys","uid":"ALL","action":"standby","content":{"action":"control","state":"normal"}})"},
      {StandbyEvent(Standby::kWakeup),
       R"({"channel":"sys","uid":"ALL","action":"standby","content":{"action":"control","state":"wakeup"}})"},
      {BackupInfoEvent("u1", "c-9", "Pixel", "Mum's phone"),
       R"({"channel":"sys_backup","uid":"ALL","action":"chinfo","content":{"client_name":"Pixel","display_name":"Mum's phone","uid":"u1","uuid":"c-9"}})"},
      {UserDeleteEvent("u3", {"a", "b"}),
       R"({"channel":"user","uid":"ALL","action":"delete","content":{"uid":"u3","uuid":["a","b"]}})"},
      {ClientsDeleteEvent("u3", {}),
       R"({"channel":"user","uid":"ALL","action":"del_uuid","content":{"uid":"u3","uuid":[]}})"},
      {AvatarEvent("u4", "\\avatar\\u4_1.png"),
       R"({"channel":"user","uid":"ALL","action":"avatar","content":{"path":"\\avatar\\u4_1.png","uid":"u4"}})"},
      {DecryptEvent("u1", DecryptProgress{"dec.0123456789ab", "\\sb\\a.jpg", "\\tmp",
                                          "\\tmp\\a.jpg", 4096, 1024, -1, "disk full"}),
       R"({"channel":"file","uid":"u1","action":"decrypt","content":{"errmsg":"disk full","length":1024,"path":"\\sb\\a.jpg","pid":"dec.0123456789ab","size":4096,"state":-1,"to_dir":"\\tmp","to_path":"\\tmp\\a.jpg"}})"},
  };
  // Merge keys stay out of the text: DeviceNameEvent carries one, yet only channel, uid, action
  // and content are expected.
  for (const Case& c : cases) EXPECT_EQ(c.msg.String(), c.want);
}

TEST(EventsTest, TaskEventsCarryTheRecordAndPickTheReceiver) {
  model::SystemTask task = Task();
  task.Content = std::make_shared<model::ModifyBackupDirInfo>();
  task.Content->SrcPath = "\\old";
  // Taken after Content is set, so the expected text includes the nested progress.
  const std::string record = task.String();
  // Both sides of the comparisons below come from the same String(), so a record that left out its
  // progress would still match; this stops the test first.
  ASSERT_NE(record.find("\"content\":{"), std::string::npos);  // the progress record inside

  EXPECT_EQ(BackupDirMoveEvent(task).String(),
            R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":)" + record + "}");
  // Only the flag differs between these two calls: true addresses ALL, false addresses u7, taken
  // from the task's UserID.
  EXPECT_EQ(UnbindEvent(task, /*clean=*/true).String(),
            R"({"channel":"user","uid":"ALL","action":"unbind","content":)" + record + "}");
  EXPECT_EQ(UnbindEvent(task, /*clean=*/false).String(),
            R"({"channel":"user","uid":"u7","action":"unbind","content":)" + record + "}");
}

}  // namespace
}  // namespace service::event
