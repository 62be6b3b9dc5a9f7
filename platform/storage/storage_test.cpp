/*
 * Checks the volume size against the `stat` command, and the USB test against an imitation sysfs
 * tree. The fixture writes a probe file on the real temporary volume; a test that wants a device
 * links that volume's MAJOR:MINOR to a made-up device folder, so the lookup goes from the real
 * number into the imitation tree. The link has to exist before the lookup, and a number can be
 * linked once per tree.
 */
#include "platform/storage/storage.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/testing/testing.h"

namespace platform::storage {
namespace {

namespace fs = std::filesystem;

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    file_ = dir_ / "probe";
    std::ofstream(file_) << "x";
    sys_ = dir_ / "sys";
    fs::create_directories(sys_ / "dev" / "block");
    fs::create_directories(sys_ / "bus" / "usb");
    fs::create_directories(sys_ / "bus" / "pci");
  }

  // A device folder below the sysfs root whose "subsystem" link names `subsystem`.
  fs::path Device(const std::string& rel, const std::string& subsystem) {
    const fs::path p = sys_ / "devices" / rel;
    fs::create_directories(p);
    // The lookup reads just the last name of the link's target, so "usb" or "pci" decides the
    // subsystem.
    fs::create_symlink(sys_ / "bus" / subsystem, p / "subsystem");
    return p;
  }

  // Points the probe file's MAJOR:MINOR at `block`, a partition when `partition` is set.
  void MapProbeTo(const fs::path& block, bool partition) {
    fs::create_directories(block);
    if (partition) std::ofstream(block / "partition") << "1\n";
    struct stat st {};
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    const std::string name =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // The target is relative to the folder that holds the link, since that is where a relative
    // link is resolved from.
    fs::create_symlink(fs::relative(block, sys_ / "dev" / "block"), sys_ / "dev" / "block" / name);
  }

  common::testing::TempDir temp_{"storage_test"};
  fs::path dir_, file_, sys_;
};

TEST_F(StorageTest, DiskFreeSpaceMatchesStatOfTheFileSystem) {
  // %b, %f and %S give total blocks, free blocks and the fundamental block size, matching
  // f_blocks, f_bfree and f_frsize.
  const std::string cmd = "stat -f -c '%b %f %S' " + dir_.string();
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  double blocks = 0, bfree = 0, bsize = 0;
  ASSERT_EQ(fscanf(p, "%lf %lf %lf", &blocks, &bfree, &bsize), 3);
  pclose(p);

  double total = -1, free = -1;
  ASSERT_TRUE(DiskFreeSpace(dir_.string(), &total, &free));
  EXPECT_EQ(total, blocks * bsize);
  // Other processes write meanwhile: allow a few MiB of drift in the free count.
  EXPECT_NEAR(free, bfree * bsize, 64.0 * 1024 * 1024);
}

TEST_F(StorageTest, DiskFreeSpaceOfAMissingFolderIsFalseAndLeavesTheOutputs) {
  // Marker values: a missing folder and an empty path both have to return before the outputs are
  // written.
  double total = 7, free = 9;
  EXPECT_FALSE(DiskFreeSpace((dir_ / "gone").string(), &total, &free));
  EXPECT_FALSE(DiskFreeSpace("", &total, &free));
  EXPECT_EQ(total, 7);
  EXPECT_EQ(free, 9);
}

TEST_F(StorageTest, PartitionOfAUsbDiskIsUsb) {
  Device("pci0000:00/0000:00:14.0", "pci");
  const fs::path usb = Device("pci0000:00/0000:00:14.0/usb2/2-1", "usb");
  const fs::path disk = usb / "2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
  // The "partition" file moves the start from sdb1 up to sdb; from there the walk climbs to 2-1,
  // whose link names usb.
  MapProbeTo(disk / "sdb1", true);
  EXPECT_TRUE(IsUsbDrive(file_.string(), sys_.string()));
}

TEST_F(StorageTest, WholeUsbDiskWithoutPartitionsIsUsb) {
  const fs::path usb = Device("pci0000:00/0000:00:14.0/usb1/1-3", "usb");
  // Without a "partition" file the walk starts at sdc itself.
  MapProbeTo(usb / "1-3:1.0/host2/target2:0:0/2:0:0:0/block/sdc", false);
  EXPECT_TRUE(IsUsbDrive(file_.string(), sys_.string()));
}

TEST_F(StorageTest, SataDiskIsNotUsb) {
  const fs::path pci = Device("pci0000:00/0000:00:17.0", "pci");
  // The walk starts at sda, passes the pci folder and ends at the tree's root without meeting usb.
  MapProbeTo(pci / "ata1/host0/target0:0:0/0:0:0:0/block/sda/sda2", true);
  EXPECT_FALSE(IsUsbDrive(file_.string(), sys_.string()));
}

TEST_F(StorageTest, UnknownPathOrDeviceIsNotUsb) {
  // A USB device in the tree does not count unless the probe's number leads to it.
  Device("pci0000:00/0000:00:14.0/usb2/2-1", "usb");
  // No dev/block link for the probe's device: a file system without a block device.
  EXPECT_FALSE(IsUsbDrive(file_.string(), sys_.string()));
  EXPECT_FALSE(IsUsbDrive((dir_ / "gone").string(), sys_.string()));
  EXPECT_FALSE(IsUsbDrive("", sys_.string()));
  // Here the path can be looked up, and the missing sysfs root is what fails.
  EXPECT_FALSE(IsUsbDrive(file_.string(), (dir_ / "nosys").string()));
}

}  // namespace
}  // namespace platform::storage
