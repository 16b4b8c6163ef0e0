/*
 * Feeds tables of accepted and refused strings to the text validators. Each table pairs the last
 * accepted value with the first refused one where a limit exists, and adds malformed forms such as
 * empty text, leading zeros and stray characters. The validators share one signature, so a single
 * helper runs the tables; the directory check is the exception, as it needs real paths on disk.
 */
#include "console/dv_validators.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/console/temp_dir.h"

namespace {

using namespace dv_validators;

struct text_case {
  std::string text;
  bool valid;
};

// A failing case prints its text in quotes, which keeps an empty string or a leading space visible
// in the report.
void expect_cases(bool (*validator)(const std::string&), const std::vector<text_case>& cases) {
  for (const text_case& c : cases) EXPECT_EQ(validator(c.text), c.valid) << '"' << c.text << '"';
}

// The range is 0 to 65535, with zero itself accepted. "00" and "080" are refused for their leading
// zero, not for their value.
TEST(Validators, Port) {
  expect_cases(isValidPort, {{"0", true},
                             {"1", true},
                             {"8967", true},
                             {"65535", true},
                             {"65536", false},
                             {"99999", false},
                             {"123456", false},
                             {"00", false},
                             {"080", false},
                             {"", false},
                             {"-1", false},
                             {"80a", false},
                             {" 80", false}});
}

// The 30-digit number is far beyond 64 bits, so an implementation that converts the text to an
// integer would break this case.
TEST(Validators, PositiveIntegerHasNoLengthLimit) {
  expect_cases(isPositiveInteger, {{"1", true},
                                   {"1024", true},
                                   {"123456789012345678901234567890", true},
                                   {"0", false},
                                   {"01024", false},
                                   {"", false},
                                   {"12.5", false},
                                   {"+5", false}});
}

// A name has at most 63 characters and starts with a letter or underscore; digits and "$" may
// follow but not lead. Letters outside ASCII are refused.
TEST(Validators, PostgresNames) {
  const std::vector<text_case> cases = {{"postgres", true},
                                        {"_db$1", true},
                                        {"a", true},
                                        {std::string(63, 'a'), true},
                                        {std::string(64, 'a'), false},
                                        {"1db", false},
                                        {"$db", false},
                                        {"", false},
                                        {"my-db", false},
                                        {"my db", false},
                                        {"bäd", false}};
  // Database and user names follow the same rules, so a change to one validator alone shows up
  // here.
  expect_cases(isValidPostgresDbName, cases);
  expect_cases(isValidPostgresUsername, cases);
}

TEST(Validators, HostAddressesAndNames) {
  expect_cases(is_valid_ip_or_domain, {{"localhost", true},
                                       {"srv1.lan.", true},
                                       {"10.0.0.1", true},
                                       {"127.0.0.1", true},
                                       {"255.255.255.255", true},
                                       {"::1", true},
                                       {"::", true},
                                       {"fe80::1", true},
                                       {"2001:DB8:0:0:8:800:200C:417A", true},
                                       {"123", true},
                                       {"a-b.example.com", true},
                                       {std::string(63, 'a') + ".com", true},
                                       {"10.0.0.256", false},
                                       {"10.0.0", false},
                                       {"-a.b", false},
                                       {"a-.b", false},
                                       {"a..b", false},
                                       {"srv1.123", false},
                                       {".lan", false},
                                       {"", false},
                                       {"1:2:3:4:5:6:7", false},
                                       {"1::2::3", false},
                                       {"12345::1", false},
                                       {"host name", false},
                                       {"a_b.lan", false},
                                       {std::string(64, 'a') + ".com", false},
                                       {std::string(254, 'a'), false}});
}

// Exactly four parts, none of them empty, each at most 255 and without a leading zero.
TEST(Validators, Ipv4Rules) {
  expect_cases(is_valid_ipv4, {{"0.0.0.0", true},
                               {"01.0.0.0", false},
                               {"1.2.3.4.5", false},
                               {".1.2.3", false},
                               {"1.2.3.", false},
                               {"1.2..3", false},
                               {"1000.1.1.1", false}});
}

TEST(Validators, TenantIdNameAndThreadCount) {
  // Zero is a valid tenant id, whereas the thread count below refuses it.
  expect_cases(isValidTenantId, {{"0", true}, {"1", true}, {"007", false}, {"12a", false}, {"", false}});
  expect_cases(isValidTenantName,
               {{"admin_1", true}, {"A", true}, {"admin-1", false}, {"", false}, {"管理", false}});
  // The limit is the largest unsigned 64-bit value, 18446744073709551615. The two refused numbers
  // after it have the same 20 digits, so counting digits is not enough; the 21-digit one is too
  // long whatever its value.
  expect_cases(isValidThreadCount, {{"8", true},
                                    {"1", true},
                                    {"18446744073709551615", true},
                                    {"18446744073709551616", false},
                                    {"99999999999999999999", false},
                                    {std::string(21, '1'), false},
                                    {"0", false},
                                    {"08", false},
                                    {"", false},
                                    {"8x", false}});
}

// Existing is not enough: the plain file is there but is no directory. An absent path and an empty
// one must give false, not an exception.
TEST(Validators, ExistingDirectory) {
  temp_dir dir;
  auto file = dir.write("plain.txt", "x");
  EXPECT_TRUE(isExistingDirectory(dir.path().string()));
  EXPECT_FALSE(isExistingDirectory(file.string()));
  EXPECT_FALSE(isExistingDirectory((dir.path() / "absent").string()));
  EXPECT_FALSE(isExistingDirectory(""));
}

}  // namespace
