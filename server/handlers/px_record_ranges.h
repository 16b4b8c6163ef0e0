// px_record_ranges: the part numbers and versions a change request would
// store, checked against their value types (px_part_number: 0 to 33^12 - 1;
// px_part_version: the integer forms of A.1 to YY.999) before anything is
// stored.
//
// Checked: the record's own part number and version when the operation
// stores them (new version, check-in, update; px_own_key::stored), and the
// part numbers of BOM children, explicit substitutes and document and
// supplier links. Not checked, because no operation stores them: the
// record's own number and version in a creation (px_own_key::ignored) and
// the versions inside BOM and link stubs.
//
// A record out of range is refused with code 0 and a reply text naming the
// first member out of range and the range; no log line. Thread-safety: pure
// functions.
#pragma once

#include <cstdint>

#include "server/protocol/px_part_all_records.h"
#include "server/runtime/px_result.h"

enum class px_own_key { stored, ignored };

px_done px_checkRanges(const mx_mat_all_info& record, px_own_key own);
px_done px_checkRanges(const mx_doc_all_info& record, px_own_key own);
px_done px_checkRanges(const mx_sup_all_info& record, px_own_key own);

// A new version's own number must leave its prefix a next number to
// allocate: the largest part number (twelve Y) has none, so a row holding
// it would refuse every later creation of the prefix.
px_done px_checkAllocatable(std::int64_t part_number);
