/*
 * Checks the value types behind a workflow: audit result letters, node ids of the form
 * major.minor, nodes and audit records. Most of the weight is on node ids, whose text, integer
 * form and comparison rules do not always agree with each other. Tables of literal cases pin the
 * conversions, and a regular expression serves as an independent reference for the syntax check.
 * Malformed ids turn into an empty id with the integer form 0, whereas a malformed time text makes
 * the audit record's constructor throw.
 */
#include "server/core/px_workflow.h"

#include <gtest/gtest.h>

// libstdc++'s <regex> trips a false -Wmaybe-uninitialized under the
// sanitizer build; the pattern below is only the test's reference matcher.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Needed beside to_stdString because the two can differ: "01.2" streams as "01.2" but its
// to_stdString is empty.
std::string streamed(const pl_workflow_node_id& id) {
  std::ostringstream out;
  out << id;
  return out.str();
}

// The two directions fall back differently. An unknown letter gives empty text, while an unknown
// text gives 'N', the letter of "unknown". Matching is exact, so a capital letter or a trailing
// space is enough to miss.
TEST(PlWorkflowAuditResult, LettersAndTexts) {
  struct {
    char letter;
    const char* text;
  } const cases[] = {{'N', "unknown"}, {'P', "pass"}, {'R', "reject"}, {'A', "abadon"}};
  for (const auto& c : cases) {
    EXPECT_EQ(pl_workflow_audit_result::getText(c.letter), c.text);
    EXPECT_EQ(pl_workflow_audit_result::getValue(c.text), c.letter);
  }
  for (char other : {'X', 'n', '\0'}) EXPECT_EQ(pl_workflow_audit_result::getText(other), "");
  for (const char* other : {"Pass", "abandon", "", "pass "})
    EXPECT_EQ(pl_workflow_audit_result::getValue(other), 'N');
}

TEST(PlWorkflowNodeId, TextForms) {
  struct {
    const char* text;
    // Major times 1000 plus minor, so "999.999" gives 999 * 1000 + 999 = 999999. The minor part is
    // a whole number and not a decimal fraction: "2.10" gives 2010, not 2100. A leading plus sign
    // uses up one of the three characters of the major field, which is why "+5" fits and "+123"
    // does not.
    int32_t integer_form;
    const char* printed;   // to_stdString
    const char* streamed;  // operator<<
  } const cases[] = {
      {"1", 1000, "1", "1"},
      {"2.1", 2001, "2.1", "2.1"},
      {"999.999", 999999, "999.999", "999.999"},
      {"+5", 5000, "+5", "+5"},
      {"007", 7000, "007", "007"},
      {"01.2", 1002, "", "01.2"},
      {"2.10", 2010, "2.10", "2.10"},
      // Not well-formed: the empty id.
      {"1.0", 0, "", ""},
      {"0", 0, "", ""},
      {"1.05", 0, "", ""},
      {"12345678", 0, "", ""},
      {"", 0, "", ""},
      {"1.", 0, "", ""},
      {".5", 0, "", ""},
      {"a", 0, "", ""},
      {"1.2.3", 0, "", ""},
      {"-1", 0, "", ""},
      // Well-formed but wider than the three-character fields: the empty id.
      {"1234", 0, "", ""},
      {"+123", 0, "", ""},
      {"0001", 0, "", ""},
      {"1.2345", 0, "", ""},
      {"12345.6", 0, "", ""},
  };
  for (const auto& c : cases) {
    const pl_workflow_node_id id(c.text);
    EXPECT_EQ(id.toInt32(), c.integer_form) << c.text;
    EXPECT_EQ(id.to_stdString(), c.printed) << c.text;
    EXPECT_EQ(streamed(id), c.streamed) << c.text;
    // An id converts to false exactly when its integer form is 0, which is how callers can detect
    // a rejected text.
    EXPECT_EQ(static_cast<bool>(id), c.integer_form != 0) << c.text;
    // The constructors from std::string and std::string_view must agree with the one from const
    // char*, also for rejected texts, whose empty ids compare equal.
    EXPECT_TRUE(pl_workflow_node_id(std::string(c.text)) == id) << c.text;
    EXPECT_TRUE(pl_workflow_node_id(std::string_view(c.text)) == id) << c.text;
  }
  const pl_workflow_node_id split("2.1");
  EXPECT_EQ(split.getMajorNumber(), 2);
  EXPECT_EQ(split.getMinorNumber(), 1);
  // The typed pointer selects the const char* constructor, which has to yield the empty id for
  // null.
  const char* null_text = nullptr;
  EXPECT_FALSE(static_cast<bool>(pl_workflow_node_id(null_text)));
}

TEST(PlWorkflowNodeId, CheckStrMatchesTheRegularExpression) {
  // Every text of up to five characters over the interesting alphabet.
  const std::regex pattern(R"(^[+]?(0*[1-9]\d*|0*1)(\.(1|[2-9])\d*)?$)", std::regex::ECMAScript);
  // Each character stands for one way the pattern can branch: the sign, the dot, zero, 1, two
  // digits from the 2 to 9 range, and a letter that is never allowed.
  const std::string alphabet = "+.0129a";
  int checked = 0;
  for (int length = 0; length <= 5; ++length) {
    std::string text(static_cast<std::size_t>(length), ' ');
    int combinations = 1;
    // There are 7^length texts of a given length. Length 0 gives one combination, the empty text,
    // so that is compared as well.
    for (int i = 0; i < length; ++i) combinations *= static_cast<int>(alphabet.size());
    for (int n = 0; n < combinations; ++n) {
      // Reads n as a base-7 number with its lowest digit first, so that every n yields a different
      // text. For length 2 and n = 10, 10 % 7 = 3 picks '1', then 10 / 7 = 1 picks '.', giving
      // "1.".
      int rest = n;
      for (int i = 0; i < length; ++i) {
        text[static_cast<std::size_t>(i)] = alphabet[static_cast<std::size_t>(rest) % alphabet.size()];
        rest /= static_cast<int>(alphabet.size());
      }
      ASSERT_EQ(pl_workflow_node_id::checkStr(text), std::regex_match(text, pattern)) << text;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
  // The limit of seven characters, the length of "999.999", is not part of the pattern. The loop
  // stops at five characters and never reaches it, so it is tested apart.
  EXPECT_TRUE(pl_workflow_node_id::checkStr("1234567"));
  EXPECT_FALSE(pl_workflow_node_id::checkStr("12345678"));
}

// A single number is split at 1000, so 2001 becomes "2.1". 999 has the major number 0 and 1000000
// has 1000, and both give the empty id. With two arguments a minor number of 0 means no minor
// part, and each part may be at most 999. The default id is "1", not the empty one.
TEST(PlWorkflowNodeId, NumericConstructors) {
  struct {
    pl_workflow_node_id id;
    const char* printed;
  } const cases[] = {
      {pl_workflow_node_id(2001), "2.1"},       {pl_workflow_node_id(3000), "3"},
      {pl_workflow_node_id(999999), "999.999"}, {pl_workflow_node_id(999), ""},
      {pl_workflow_node_id(1000000), ""},       {pl_workflow_node_id(-1000), ""},
      {pl_workflow_node_id(2, 0), "2"},         {pl_workflow_node_id(0, 5), ""},
      {pl_workflow_node_id(2, 15), "2.15"},     {pl_workflow_node_id(1000, 1), ""},
      {pl_workflow_node_id(1, 1000), ""},       {pl_workflow_node_id(-2, 1), ""},
      {pl_workflow_node_id(2, -1), ""},         {pl_workflow_node_id(), "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.id.to_stdString(), c.printed) << c.id.toInt32();
}

TEST(PlWorkflowNodeId, NextNode) {
  pl_workflow_node_id id("2.3");
  // The next node is the next major number with the minor part dropped, so "2.3" goes to "3" and
  // not to "2.4".
  id.toNextNode();
  EXPECT_EQ(id.to_stdString(), "3");
  pl_workflow_node_id nine("9");
  nine.toNextNode();
  EXPECT_EQ(nine.to_stdString(), "10");
  pl_workflow_node_id empty("0");
  EXPECT_THROW(empty.toNextNode(), std::invalid_argument);
  pl_workflow_node_id last("999.5");
  // The step after 999 would need a four-digit major number. The id must be left untouched when
  // the call throws, as the next line checks.
  EXPECT_THROW(last.toNextNode(), std::out_of_range);
  EXPECT_EQ(last.to_stdString(), "999.5");
}

TEST(PlWorkflowNodeId, Comparisons) {
  EXPECT_TRUE(pl_workflow_node_id("19") < pl_workflow_node_id("20"));
  // Order follows the integer forms, 2010 against 2009. Comparing as text or as decimal fractions
  // would give the opposite result.
  EXPECT_TRUE(pl_workflow_node_id("2.10") > pl_workflow_node_id("2.9"));
  EXPECT_TRUE(pl_workflow_node_id::isInSameStep(pl_workflow_node_id("2.1"), pl_workflow_node_id("2.5")));
  EXPECT_FALSE(pl_workflow_node_id::isInSameStep(pl_workflow_node_id("2.1"), pl_workflow_node_id("3")));

  const pl_workflow_node_id padded("007");
  const pl_workflow_node_id plain("7");
  // Equality looks at the text while the order looks at the integer form, 7000 for both. The two
  // ids are therefore unequal although neither is less, so do not replace one test by the other.
  EXPECT_FALSE(padded == plain);
  EXPECT_TRUE(padded != plain);
  EXPECT_FALSE(padded < plain);
  EXPECT_FALSE(plain < padded);
  EXPECT_TRUE(padded <= plain);
  EXPECT_TRUE(padded >= plain);
  EXPECT_EQ(padded.toInt32(), plain.toInt32());

  const pl_workflow_node_id id("1");
  // A string that is no valid id makes every comparison false except !=. As a result, id < text
  // and id >= text can both be false, and one must not be rewritten as the negation of the other.
  EXPECT_FALSE(id == std::string("1.0"));
  EXPECT_TRUE(id != std::string("1.0"));
  EXPECT_FALSE(id < std::string("1.0"));
  EXPECT_FALSE(id >= std::string("1.0"));
  EXPECT_FALSE(id == std::string("1234"));
  EXPECT_TRUE(id == std::string("1"));
  EXPECT_TRUE(id < std::string("1.1"));
  EXPECT_TRUE(id <= std::string("1"));
  // Compares 2000 with 1999, the closest pair across a major boundary.
  EXPECT_TRUE(pl_workflow_node_id("2") > std::string("1.999"));
  EXPECT_TRUE(pl_workflow_node_id("2") >= std::string("2"));
}

TEST(PlWorkflowNodeId, ClassConstants) {
  EXPECT_EQ(pl_workflow_node_id::m_node_1.toInt32(), 1000);
  EXPECT_EQ(pl_workflow_node_id::m_node_max.toInt32(), 999999);
  EXPECT_EQ(pl_workflow_node_id::m_node_2_1.to_stdString(), "2.1");
  EXPECT_EQ(pl_workflow_node_id::m_node_4.to_stdString(), "4");
  EXPECT_EQ(pl_workflow_node_id::m_node_6_5.toInt32(), 6005);
  EXPECT_EQ(pl_workflow_node_id::m_node_3_5.toInt32(), 3005);
}

TEST(PlWorkflowNode, FieldsAndKeys) {
  // With only an id given, the text fields start out empty.
  const pl_workflow_node bare(pl_workflow_node_id("2.1"));
  EXPECT_EQ(bare.getNodeName(), "");
  EXPECT_EQ(bare.node_executor, "");
  const pl_workflow_node full(pl_workflow_node_id("3"), "review", "check drawings", "alice");
  EXPECT_EQ(full.getNodeName(), "review");
  EXPECT_EQ(full.node_description, "check drawings");
  EXPECT_EQ(full.node_executor, "alice");
  EXPECT_EQ(full.getNodeId().toInt32(), 3000);
  EXPECT_STREQ(pl_workflow_node::m_key_node_id, "node_id");
  EXPECT_STREQ(pl_workflow_node::m_key_node_name, "node_name");
  EXPECT_STREQ(pl_workflow_node::m_key_node_description, "node_description");
  EXPECT_STREQ(pl_workflow_node::m_key_node_executor, "node_executor");
}

TEST(PlWorkflowNodeAuditRecord, BuildsFromTimeTextsAndOrdersByDecision) {
  const pl_workflow_node_audit_record fresh;
  EXPECT_EQ(fresh.node_id.to_stdString(), "1");
  EXPECT_EQ(fresh.audit_result, 'N');

  // The fifth argument puts this record after the other one and the sixth puts it before. The
  // expected order follows the sixth, so sorting by the first time would turn the result round.
  const pl_workflow_node_audit_record early(pl_workflow_node_id("2"), "n", "d", "e", "2024-05-01 08:00:00",
                                            "2024-05-02 08:00:00", "ok", 'P');
  const pl_workflow_node_audit_record late(pl_workflow_node_id("2.1"), "n", "d", "e", "2024-04-01 08:00:00",
                                           "2024-05-03 08:00:00", "no", 'R');
  EXPECT_EQ(early.audit_result, 'P');
  EXPECT_EQ(early.audit_comment, "ok");
  EXPECT_TRUE(pl_workflow_node_audit_record::compare(early, late));
  EXPECT_FALSE(pl_workflow_node_audit_record::compare(late, early));
  // A record must not sort before itself, since std::sort requires a strict ordering.
  EXPECT_FALSE(pl_workflow_node_audit_record::compare(early, early));

  try {
    // Only the first time lacks its time of day; the second is complete, so the failure comes from
    // the first.
    pl_workflow_node_audit_record bad(pl_workflow_node_id("2"), "n", "d", "e", "2024-05-01",
                                      "2024-05-02 08:00:00", "", 'N');
    FAIL() << "expected a parse failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to parse time string");
  }
}

}  // namespace
