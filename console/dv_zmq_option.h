// Setting an integer option on a raw ZeroMQ socket handle.
//
// Same thread rules as the socket itself.
#pragma once

#include <zmq.h>

inline bool dv_set_int_option(void* socket, int option, int value) {
  return zmq_setsockopt(socket, option, &value, sizeof value) == 0;
}
