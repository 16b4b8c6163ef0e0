/*
 * Tests how the password hash of the seed accounts is made, checked and found. Hashes are produced
 * by hash_password and confirmed with libsodium itself, so the tests do not depend on the code
 * under test to judge its own output. The lookup tests change an environment variable of the whole
 * process and a file in a temporary directory, and scoped_env puts the variable back when its
 * scope ends.
 */
#include "console/schema/dv_seed_hash.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "tests/console/temp_dir.h"

namespace {

// libsodium returns 0 for a match. The hash is read up to its NUL, while the password is passed
// with its length, so spaces and quotes count as they are.
bool verifies(const std::string& hash, const std::string& password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Sets an environment variable for one scope, or removes it when value is null, and restores the
// earlier state on destruction. Nested objects for the same name unwind in reverse order, so each
// one restores what it found.
class scoped_env {
 public:
  scoped_env(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer from getenv. had_ tells a
    // variable that was empty from one that was not set, which old_ alone cannot do.
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~scoped_env() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass a constant.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(HashPassword, MakesAnArgon2idStringThatVerifiesTheExactPassword) {
  const std::string password = " two words 'and\" quotes ";
  const std::string hash = dv_schema::hash_password(password);
  EXPECT_TRUE(hash.starts_with("$argon2id$")) << hash;
  EXPECT_TRUE(verifies(hash, password));
  // The same words without the outer spaces must fail, which shows that the password is not
  // trimmed before hashing.
  EXPECT_FALSE(verifies(hash, "two words 'and\" quotes"));
  EXPECT_NE(dv_schema::hash_password(password), hash) << "each hash has its own salt";
  EXPECT_EQ(dv_schema::check_seed_password_hash(hash), "");
}

TEST(HashPassword, RefusesAnEmptyPassword) {
  EXPECT_THROW(dv_schema::hash_password(""), std::invalid_argument);
}

// A well-formed Argon2i string, which libsodium's generic checks accept.
std::string argon2i_hash(const std::string& password) {
  char out[crypto_pwhash_argon2i_STRBYTES];
  // sodium_init returns a negative number only on failure and may be called again after an earlier
  // success, so this helper does not rely on hash_password having run first.
  if (sodium_init() < 0 || crypto_pwhash_argon2i_str(out, password.data(), password.size(),
                                                     crypto_pwhash_argon2i_OPSLIMIT_INTERACTIVE,
                                                     crypto_pwhash_argon2i_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("crypto_pwhash_argon2i_str failed");
  return out;
}

TEST(CheckSeedPasswordHash, RefusesWhatIsNoArgon2idString) {
  const std::string good = dv_schema::hash_password("x");
  const std::string argon2i = argon2i_hash("x");
  // Shows that libsodium accepts this string, so its refusal below is due to the Argon2i variant
  // and not to a damaged hash.
  ASSERT_TRUE(verifies(argon2i, "x"));
  // The last entry passes its length, 11, to keep the NUL after the ten visible characters;
  // without the length the string would stop before it.
  const std::string cases[] = {
      "",
      "secret",
      good.substr(0, good.size() / 2),                                 // cut short
      "$argon2i$v=19$m=4096,t=3,p=1$c2FsdHNhbHQ$aGFzaGhhc2g",          // Argon2i, not Argon2id
      argon2i,                                                         // well-formed Argon2i
      "$2b$12$abcdefghijklmnopqrstuuIvHf8PeGxHk1O0n5i1rT0bWq3T6ZV9W",  // bcrypt
      good + std::string(128, 'A'),                                    // too long
      std::string("$argon2id$\0", 11),
  };
  for (const auto& hash : cases) EXPECT_NE(dv_schema::check_seed_password_hash(hash), "") << hash;
}

TEST(FindSeedPasswordHash, EnvironmentFirstThenTheFileBesideTheProgram) {
  const temp_dir dir;
  const std::string from_env = dv_schema::hash_password("env");
  const std::string from_file = dv_schema::hash_password("file");
  // The carriage return and everything after the first line must not become part of the hash, so a
  // file with Windows line ends works.
  dir.write(dv_schema::k_seed_hash_file, from_file + "\r\nsecond line is ignored\n");
  {
    const scoped_env env(dv_schema::k_seed_hash_env, from_env.c_str());
    const auto found = dv_schema::find_seed_password_hash(dir.path());
    ASSERT_TRUE(found.ok()) << found.error;
    EXPECT_EQ(found.hash, from_env);
  }
  // A variable that is not set and one that is set but empty both fall through to the file.
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    const scoped_env env(dv_schema::k_seed_hash_env, unset);
    const auto found = dv_schema::find_seed_password_hash(dir.path());
    ASSERT_TRUE(found.ok()) << found.error;
    EXPECT_EQ(found.hash, from_file);
  }
}

TEST(FindSeedPasswordHash, MissingEmptyOrMalformedHashIsRefusedWithItsSource) {
  const temp_dir dir;
  // Clears the variable for the whole test; a value set in the developer's shell would otherwise
  // be used before the file.
  const scoped_env no_env(dv_schema::k_seed_hash_env, nullptr);

  auto found = dv_schema::find_seed_password_hash(dir.path());
  EXPECT_FALSE(found.ok());
  EXPECT_NE(found.error.find(dv_schema::k_seed_hash_env), std::string::npos) << found.error;
  EXPECT_NE(found.error.find("seed_password_hash"), std::string::npos) << found.error;

  // A valid hash on the second line does not help: the empty first line is what counts, and the
  // error has to say so.
  dir.write(dv_schema::k_seed_hash_file, "\n" + dv_schema::hash_password("x"));  // first line empty
  found = dv_schema::find_seed_password_hash(dir.path());
  EXPECT_FALSE(found.ok());
  EXPECT_NE(found.error.find("empty"), std::string::npos) << found.error;

  dir.write(dv_schema::k_seed_hash_file, "plain password\n");
  found = dv_schema::find_seed_password_hash(dir.path());
  EXPECT_FALSE(found.ok());
  EXPECT_NE(found.error.find("Argon2id"), std::string::npos) << found.error;

  // Declared after no_env and so destroyed before it: the variable first goes back to unset, then
  // to its value from before the test.
  const scoped_env bad_env(dv_schema::k_seed_hash_env, "not a hash");
  found = dv_schema::find_seed_password_hash(dir.path());
  EXPECT_FALSE(found.ok());
  EXPECT_NE(found.error.find(dv_schema::k_seed_hash_env), std::string::npos) << found.error;
}

}  // namespace
