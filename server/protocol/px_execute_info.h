// mx_executeInfo: the generic status reply [100, request code, result code,
// text] that answers every refusal and failure and every operation without a
// typed reply.
//
// Thread-safety: a plain value record.
#pragma once

#include <cstdint>
#include <string>

#include <msgpack.hpp>

#include "server/protocol/px_operation_type.h"
#include "server/protocol/px_record_array.h"

struct mx_executeInfo {
  px_operation_type op = px_operation_type::EXECUTE_INFO;
  // The answered request's code; UNKNOWN when it had none or is not served.
  px_operation_type request_op = px_operation_type::UNKNOWN;
  std::uint64_t code = 0;
  std::string message;

  friend bool operator==(const mx_executeInfo&, const mx_executeInfo&) = default;
  MX_DEFINE_ARRAY(op, request_op, code, message);
};
