// The secret-key loader (length, file mode) and key-pair generation.
#include "server/core/px_curve_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zmq.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/exception_text.h"

namespace {

namespace fs = std::filesystem;

// Forty characters satisfy the length rule, and the repeated letter is easy to search for in error
// text.
const std::string kKey(40, 's');
const std::string kLengthError = "The server secret key length is not 40 bytes";

class SecretKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/px_curve_keys_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Removes the old file first, because loops reuse the one name and a leftover mode such as 0400
  // would stop an ordinary user from reopening it for writing. The temporary stream closes at the
  // end of its statement, so the content is written out before the loader runs. The explicit chmod
  // makes the mode independent of the umask.
  fs::path write(const std::string& content, mode_t mode) {
    const fs::path file = dir / "secret.key";
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << content;
    EXPECT_EQ(::chmod(file.c_str(), mode), 0);
    return file;
  }

  static std::string thrownText(const fs::path& file) {
    return quorvex_test::exception_text<std::runtime_error>([&] { px_loadServerSecretKey(file); });
  }

  fs::path dir;
};

TEST_F(SecretKeyTest, OwnerOnlyFilesAreRead) {
  // None of these modes has a group or other bit. The file holds 42 bytes and 40 come back, so the
  // line ending is stripped before the length is judged.
  for (mode_t mode : {0600, 0400, 0700}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(px_loadServerSecretKey(write(kKey + "\r\n", mode)), kKey);
  }
}

TEST_F(SecretKeyTest, GroupOrOtherAccessIsRefused) {
  // 0610 and 0601 give nobody else read access, yet are refused too: a single bit within 077 is
  // enough.
  for (mode_t mode : {0640, 0604, 0660, 0644, 0610, 0601}) {
    SCOPED_TRACE(mode);
    const std::string text = thrownText(write(kKey + "\n", mode));
    EXPECT_NE(text.find("readable by its owner only (mode 0600)"), std::string::npos) << text;
    EXPECT_NE(text.find("secret.key"), std::string::npos) << text;
    EXPECT_EQ(text.find(kKey), std::string::npos) << "the key must not appear in the error";
  }
  // A directory is not a key file, whatever its mode.
  fs::create_directory(dir / "folder");
  ::chmod((dir / "folder").c_str(), 0700);
  EXPECT_NE(thrownText(dir / "folder").find("regular file"), std::string::npos);
}

TEST_F(SecretKeyTest, MissingOrWrongLengthKeyIsTheLengthError) {
  // rfind with position 0 matches only at the start, so this is a prefix test; the system's reason
  // after the colon is left open.
  EXPECT_EQ(thrownText(dir / "absent.key").rfind("Cannot read " + (dir / "absent.key").string() + ": ", 0),
            0u);
  // Lengths 0, 39, 41, 41 and 80. The leading newline counts towards the length, unlike the
  // trailing line ending accepted above.
  for (const std::string& content : {std::string(), kKey.substr(1), kKey + "x", "\n" + kKey, kKey + kKey}) {
    SCOPED_TRACE(content);
    EXPECT_EQ(thrownText(write(content, 0600)), kLengthError);
  }
}

TEST_F(SecretKeyTest, GeneratedPairIsOneKeyPairAndLoadsBack) {
  px_writeServerKeyPair(dir);
  const fs::path secretFile = dir / "curve_server_secret.key";
  const fs::path publicFile = dir / "curve_server_public.key";

  struct stat status {};
  ASSERT_EQ(::stat(secretFile.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const std::string secretKey = px_loadServerSecretKey(secretFile);
  const std::string publicKey = px_loadServerPublicKey(publicFile);
  // Forty text characters and the terminating null. Deriving the public key from the secret one
  // shows that the two files hold one pair.
  char derived[41] = {};
  ASSERT_EQ(zmq_curve_public(derived, secretKey.c_str()), 0);
  EXPECT_EQ(publicKey, derived);

  // Existing keys are never overwritten.
  EXPECT_THROW(px_writeServerKeyPair(dir), std::runtime_error);
  EXPECT_EQ(px_loadServerSecretKey(secretFile), secretKey);
  EXPECT_EQ(px_loadServerPublicKey(publicFile), publicKey);
}

TEST_F(SecretKeyTest, ServerSecretKeyReadsTheSettingsFolderOfTheWorkingDirectory) {
  fs::create_directory(dir / "settings");
  px_writeServerKeyPair(dir / "settings");
  const fs::path previous = fs::current_path();
  // The working directory belongs to the whole process, so it is restored before the ASSERT below,
  // which could return early. EXPECT_NO_THROW catches exceptions, so the restore is reached even
  // when a key fails to load.
  fs::current_path(dir);
  std::string secretKey, publicKey;
  EXPECT_NO_THROW(secretKey = px_str::serverSecretKey());
  EXPECT_NO_THROW(publicKey = px_str::serverPubKey());
  fs::current_path(previous);
  char derived[41] = {};
  ASSERT_EQ(zmq_curve_public(derived, secretKey.c_str()), 0);
  EXPECT_EQ(publicKey, derived);
}

}  // namespace

TEST(CurveKeyPair, APublicKeyBelongsOnlyToItsOwnSecretKey) {
  char public_a[41], secret_a[41], public_b[41], secret_b[41];
  ASSERT_EQ(zmq_curve_keypair(public_a, secret_a), 0);
  ASSERT_EQ(zmq_curve_keypair(public_b, secret_b), 0);
  EXPECT_TRUE(px_keysBelongTogether(secret_a, public_a));
  EXPECT_TRUE(px_keysBelongTogether(secret_b, public_b));
  EXPECT_FALSE(px_keysBelongTogether(secret_a, public_b));
  EXPECT_FALSE(px_keysBelongTogether(secret_a, std::string(40, '#')));  // not Z85... of a key
  EXPECT_FALSE(px_keysBelongTogether(secret_a, "short"));
}
