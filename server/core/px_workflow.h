// Workflow model types: the display texts of audit results, node ids, the
// nodes of a template and the audit record of one node.
//
// pl_workflow_node_id is a major and an optional minor number ("2.1"), kept
// as written (up to 3 characters each); its integer form is
// major * 1000 + minor. Text or numbers that are not a well-formed id, or do
// not fit the fields, give the empty id (integer form 0); nothing throws
// except toNextNode on an id without a next step.
//
// Thread safety: plain values. The class constants are built during static
// initialisation, before any thread runs, and only read afterwards.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "server/core/px_timestamp.h"

// Letters 'N' open, 'P' passed, 'R' rejected, 'A' abandoned and their texts.
class pl_workflow_audit_result {
 public:
  static constexpr std::string_view m_value = "NPRA";
  static constexpr std::string_view m_text[4] = {"unknown", "pass", "reject", "abadon"};

  // Empty for a byte that is not one of the four letters.
  static std::string getText(char letter);
  // Exact match; 'N' for any other text.
  static char getValue(std::string_view text);
};

class pl_workflow_node_id {
 public:
  static const pl_workflow_node_id m_node_1;
  static const pl_workflow_node_id m_node_2, m_node_2_1, m_node_2_2, m_node_2_3, m_node_2_4, m_node_2_5;
  static const pl_workflow_node_id m_node_3, m_node_3_1, m_node_3_2, m_node_3_3, m_node_3_4, m_node_3_5;
  static const pl_workflow_node_id m_node_4, m_node_4_1, m_node_4_2, m_node_4_3, m_node_4_4, m_node_4_5;
  static const pl_workflow_node_id m_node_5, m_node_5_1, m_node_5_2, m_node_5_3, m_node_5_4, m_node_5_5;
  static const pl_workflow_node_id m_node_6, m_node_6_1, m_node_6_2, m_node_6_3, m_node_6_4, m_node_6_5;
  static const pl_workflow_node_id m_node_max;

  // "1".
  pl_workflow_node_id();
  explicit pl_workflow_node_id(const char* text);
  explicit pl_workflow_node_id(const std::string& text);
  explicit pl_workflow_node_id(std::string_view text);
  pl_workflow_node_id(int32_t major, int32_t minor);
  explicit pl_workflow_node_id(int32_t integer_form);

  // At most 7 characters matching ^[+]?(0*[1-9]\d*|0*1)(\.(1|[2-9])\d*)?$.
  static bool checkStr(std::string_view text);
  static bool isInSameStep(const pl_workflow_node_id& a, const pl_workflow_node_id& b) {
    return a.getMajorNumber() == b.getMajorNumber();
  }

  int32_t getMajorNumber() const;
  int32_t getMinorNumber() const;
  int32_t toInt32() const { return getMajorNumber() * 1000 + getMinorNumber(); }
  // The main node of the next step (2.3 becomes 3). Throws
  // std::invalid_argument on the empty id and std::out_of_range past 999.
  void toNextNode();
  // Empty for the empty id and for a major with a leading "0" and a minor.
  std::string to_stdString() const;
  explicit operator bool() const { return m_major[0] != '\0'; }

  bool operator==(const pl_workflow_node_id& other) const;
  bool operator!=(const pl_workflow_node_id& other) const { return !(*this == other); }
  bool operator<(const pl_workflow_node_id& other) const { return toInt32() < other.toInt32(); }
  bool operator<=(const pl_workflow_node_id& other) const { return toInt32() <= other.toInt32(); }
  bool operator>(const pl_workflow_node_id& other) const { return toInt32() > other.toInt32(); }
  bool operator>=(const pl_workflow_node_id& other) const { return toInt32() >= other.toInt32(); }

  // Against text: a text the constructor would not accept compares false,
  // and unequal.
  bool operator==(const std::string& text) const;
  bool operator!=(const std::string& text) const { return !(*this == text); }
  bool operator<(const std::string& text) const;
  bool operator<=(const std::string& text) const;
  bool operator>(const std::string& text) const;
  bool operator>=(const std::string& text) const;

  friend std::ostream& operator<<(std::ostream& out, const pl_workflow_node_id& id);

 private:
  // True when the text is well-formed and both parts fit their fields.
  static bool accepts(std::string_view text);
  void set_text(std::string_view text);

  char m_major[4] = {};
  char m_minor[4] = {};
};

class pl_workflow_node {
 public:
  static constexpr const char* m_key_node_id = "node_id";
  static constexpr const char* m_key_node_name = "node_name";
  static constexpr const char* m_key_node_description = "node_description";
  static constexpr const char* m_key_node_executor = "node_executor";

  explicit pl_workflow_node(const pl_workflow_node_id& id) : node_id(id) {}
  pl_workflow_node(const pl_workflow_node_id& id, std::string name, std::string description,
                   std::string executor)
      : node_name(std::move(name)),
        node_description(std::move(description)),
        node_executor(std::move(executor)),
        node_id(id) {}

  std::string getNodeName() const { return node_name; }
  pl_workflow_node_id getNodeId() const { return node_id; }

  std::string node_name;
  std::string node_description;
  std::string node_executor;
  pl_workflow_node_id node_id;
};

class pl_workflow_node_audit_record {
 public:
  // Node "1", empty texts, both times now, result 'N'.
  pl_workflow_node_audit_record() = default;
  // The time texts are px_timestamp text; a text that does not parse throws
  // std::runtime_error "Failed to parse time string".
  pl_workflow_node_audit_record(const pl_workflow_node_id& id, std::string name, std::string description,
                                std::string executor, const std::string& creation_time,
                                const std::string& audit_time, std::string comment, char result);

  // Orders by the time of the decision.
  static bool compare(const pl_workflow_node_audit_record& a, const pl_workflow_node_audit_record& b) {
    return a.audit_time < b.audit_time;
  }

  pl_workflow_node_id node_id;
  std::string node_name;
  std::string node_description;
  std::string node_executor;
  px_timestamp creation_time;
  px_timestamp audit_time;
  std::string audit_comment;
  char audit_result = 'N';
};
