// The public-key loader and the key file location.
#include "common/px_str.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// Forty characters is the accepted length; the failing cases below are built by cutting or
// extending this value.
const std::string kKey(40, 'k');
const std::string kLengthError = "The server public key length is not 40 bytes";

class PublicKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/px_str_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path write(const std::string& name, const std::string& content) {
    const fs::path file = dir / name;
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the path is returned. Binary mode keeps "\r\n" as given.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

  fs::path dir;
};

TEST_F(PublicKeyTest, ReadsTheFirstLine) {
  const struct {
    const char* content;
    std::string tail;
  } cases[] = {{"bare", ""}, {"newline", "\n"}, {"crlf", "\r\n"}, {"more lines", "\nsecond line\n"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.content);
    EXPECT_EQ(px_loadServerPublicKey(write("key", kKey + test.tail)), kKey);
  }
}

// Only the first line counts, and its blanks count too: 40 characters plus a blank make 41 and are
// refused, and a leading newline gives length 0. An absent file is reported differently, with its
// path.
TEST_F(PublicKeyTest, MissingOrWrongLengthKeyIsTheLengthError) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty file", ""},
      {"39", kKey.substr(1) + "\n"},
      {"41", kKey + "x\n"},
      {"blank first line", "\n" + kKey},
      {"trailing blank", kKey + " \n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    try {
      px_loadServerPublicKey(write("key", test.content));
      ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), kLengthError);
    }
  }
  try {
    px_loadServerPublicKey(dir / "absent.key");
    ADD_FAILURE() << "no throw";
  } catch (const std::runtime_error& e) {
    // rfind with position 0 is a starts-with test; the reason after the colon is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot read " + (dir / "absent.key").string() + ": ", 0), 0u)
        << e.what();
  }
}

TEST_F(PublicKeyTest, ServerPubKeyReadsTheSettingsFolderOfTheWorkingDirectory) {
  const fs::path previous = fs::current_path();
  fs::create_directory(dir / "settings");
  write("settings/curve_server_public.key", kKey + "\n");
  fs::current_path(dir);
  std::string key;
  // A throw must not end the test here: the working directory belongs to the whole process and has
  // to be restored before TearDown removes the folder.
  EXPECT_NO_THROW(key = px_str::serverPubKey());
  fs::current_path(previous);
  EXPECT_EQ(key, kKey);
}

}  // namespace
