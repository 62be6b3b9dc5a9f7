/*
 * Runs deletion by common name against real certificates in a temporary folder. Make calls the
 * openssl command, which must therefore be on the path.
 */
#include "platform/certstore/certstore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/testing/testing.h"

namespace platform::certstore {
namespace {

namespace fs = std::filesystem;

// Self-signed certificates made by the openssl tool, one per subject.
class CertStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty root, the paths built below would point into the file system's top folder.
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
  }

  std::string Make(const std::string& file, const std::string& subject) {
    const std::string path = root_ + "/" + file;
    // Single quotes keep the shell from touching spaces and "*" in the arguments, so neither the
    // subject nor the path may contain a single quote.
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj '" +
        subject + "' -keyout /dev/null -out '" + path + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
  }

  common::testing::TempDir temp_{"certstore_test"};
  std::string root_;
};

TEST_F(CertStoreTest, DeletesOnlyAnExactCommonName) {
  const std::string product = Make("product.pem", "/CN=Varnek Root CA");
  Make("star.pem", "/CN=Varnek*");
  Make("other.pem", "/CN=Other Root CA");
  Make("longer.pem", "/CN=Varnek Root CA 2");
  Make("two.pem", "/CN=Varnek Root CA/CN=x");
  std::ofstream(root_ + "/junk.pem") << "not a certificate";
  fs::create_symlink(product, root_ + "/link.pem");

  std::vector<std::string> deleted;
  // "Varnek*" must remove only the certificate literally named so; as a pattern it would also take
  // product.pem. That file is gone when "*" is tried, and the last name differs from the product's
  // only in case.
  for (const std::string name : {"", "Varnek*", "*", "varnek root ca"}) {
    ASSERT_TRUE(DeleteByCommonName(root_, name, &deleted).ok);
    if (name == "Varnek*") {
      EXPECT_EQ(deleted, std::vector<std::string>{root_ + "/star.pem"});
    } else {
      EXPECT_TRUE(deleted.empty()) << name;
    }
  }
  ASSERT_TRUE(DeleteByCommonName(root_, "Varnek Root CA", &deleted).ok);
  EXPECT_EQ(deleted, std::vector<std::string>{product});
  EXPECT_TRUE(fs::exists(root_ + "/other.pem"));
  EXPECT_TRUE(fs::exists(root_ + "/longer.pem"));
  EXPECT_TRUE(fs::exists(root_ + "/two.pem"));
  // is_symlink looks at the link itself, so it holds although the target was just deleted; exists
  // would follow the link and fail.
  EXPECT_TRUE(fs::is_symlink(root_ + "/link.pem"));
  EXPECT_TRUE(DeleteByCommonName(root_ + "/none", "x", &deleted).ok);
}

}  // namespace
}  // namespace platform::certstore
