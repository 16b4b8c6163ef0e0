// Single-letter enumerations of part, workflow and to-do records.
//
// Each value is the ASCII code of one letter, kept in a CHAR(1) column and
// sent as a signed 8-bit integer. A record member may hold any int8 value
// (0 means "no letter"); the enumerators name the letters in use. Decoding
// accepts any integer from -128 to 127 and refuses everything else.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>

#include <msgpack.hpp>

enum class px_part_type : std::int8_t { MATERIAL = 'M', DOCUMENT = 'D', SUPPLIER = 'S' };

enum class px_part_release_status : std::int8_t {
  DESIGN = 'D',
  PROTOTYPE = 'P',
  RELEASED = 'R',
  UNDER_REVIEW = 'U',
};

enum class px_part_check_status : std::int8_t { CHECKED_OUT = 'O', CHECKED_IN = 'I' };

enum class px_part_life_cycle : std::int8_t {
  DEVELOP = 'D',
  GENERAL_AVAILABILITY = 'A',
  NOT_RECOMMENDED_FOR_NEW_DESIGNS = 'N',
  END_OF_MARKETING = 'M',
  END_OF_PRODUCTION = 'P',
  END_OF_FULL_SUPPORT = 'F',
  END_OF_SERVICE = 'S',
};

enum class px_part_preferred_rank : std::int8_t { SUPERIOR = 'S', OPTIONAL = 'O', FORBIDDEN = 'F' };

enum class px_mat_template : std::int8_t {
  PURCHASED = 'P',
  SELF_MANUFACTURED = 'S',
  SOLDERED_PCB_ASSEMBLY = 'W',
  SEMI_FINISHED = 'E',
  FINISHED_ASSEMBLY = 'M',
};

enum class px_doc_template : std::int8_t {
  REQUIREMENT_SPECIFICATION = 'A',
  DATA_SHEET = 'B',
  READ_ME = 'C',
  QUALITY_CONTROL_POINTS = 'D',
  ASSEMBLY_DRAWING = 'E',
  PRINTING_FILE = 'F',
  STANDARD_OPERATING_PROCEDURE = 'G',
  STANDARD_INSPECTION_PROCEDURE = 'H',
  USER_MANUAL = 'J',
  QUICK_START_MANUAL = 'K',
  MAINTENANCE_MANUAL = 'L',
  CONSTRUCTION_GUIDE = 'M',
  MACHINE_DRAWING = 'N',
  PCB_FABRICATION_DRAWING = 'P',
  SMT_DRAWING = 'Q',
  DOCUMENT_TEMPLATE = 'R',
  PROCESS_FILE = 'S',
  TEST_GUIDE = 'T',
  REPORT = 'U',
  PCB_SCHEMATIC = 'V',
  PCB_LAYOUT = 'W',
  CERTIFICATE = 'X',
  STANDARD = 'Y',
  TECHNOLOGICAL_DOCUMENT = 'a',
  PROCESS_FLOW_DIAGRAM = 'b',
};

enum class px_sup_template : std::int8_t {
  TRADE = 'T',
  MANUFACTURE = 'M',
  CUSTOMER_MATERIAL_PROCESSING = 'P',
  DESIGN = 'D',
  CONSULTING = 'C',
};

enum class px_workflow_audit_result : std::int8_t {
  OPEN = 'N',
  PASSED = 'P',
  REJECTED = 'R',
  ABANDONED = 'A',
};

enum class px_workflow_node_audit_result : std::int8_t {
  OPEN = 'N',
  PASS = 'P',
  REJECT = 'R',
  ABANDON = 'A',
};

enum class px_todo_type : std::int8_t { AUDIT = 'A', REJECTED = 'R' };

// Unit of measure of a material: an opaque signed 32-bit code.
using px_unit = std::int32_t;

MSGPACK_ADD_ENUM(px_part_type)
MSGPACK_ADD_ENUM(px_part_release_status)
MSGPACK_ADD_ENUM(px_part_check_status)
MSGPACK_ADD_ENUM(px_part_life_cycle)
MSGPACK_ADD_ENUM(px_part_preferred_rank)
MSGPACK_ADD_ENUM(px_mat_template)
MSGPACK_ADD_ENUM(px_doc_template)
MSGPACK_ADD_ENUM(px_sup_template)
MSGPACK_ADD_ENUM(px_workflow_audit_result)
MSGPACK_ADD_ENUM(px_workflow_node_audit_result)
MSGPACK_ADD_ENUM(px_todo_type)
