// Operation codes of the client protocol.
//
// One table (QUORVEX_OPERATION_TABLE) defines every code: its enumerator
// name, its value and whether msg::get_operation_type knows its name. The
// enumeration and the name lookup are both generated from it.
//
// Thread-safety: constants and a pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include <msgpack.hpp>

// X(name, code, named)
#define QUORVEX_OPERATION_TABLE(X)                  \
  X(UNKNOWN, 0, true)                               \
  X(EXECUTE_INFO, 100, true)                        \
  X(ENABLE_WIDGET, 200, true)                       \
  X(CRQW_WORKER_THREAD_EXIT, 300, true)             \
  X(CRQW_LOGIN, 400, true)                          \
  X(WRPC_LOGIN, 401, true)                          \
  X(CRQW_LOGOFF, 410, true)                         \
  X(CRQW_CREATE_NEW_ACCOUNT, 420, true)             \
  X(CRQW_QUERY_ALL_ACCOUNT, 430, true)              \
  X(WRPC_QUERY_ALL_ACCOUNT, 431, true)              \
  X(CRQW_NEW_MAT, 500, true)                        \
  X(WRPC_NEW_MAT, 501, true)                        \
  X(CRQW_NEW_MAT_VERSION, 510, true)                \
  X(CRQW_NEW_DOC, 520, true)                        \
  X(WRPC_NEW_DOC, 521, true)                        \
  X(CRQW_NEW_DOC_VERSION, 530, true)                \
  X(CRQW_NEW_SUP, 540, true)                        \
  X(WRPC_NEW_SUP, 541, true)                        \
  X(CRQW_NEW_SUP_VERSION, 550, true)                \
  X(CRQW_CREATE_WFW, 560, true)                     \
  X(WRPC_CREATE_WFW, 561, false)                    \
  X(CRQW_RESUBMIT_WFW, 570, false)                  \
  X(WRPC_RESUBMIT_WFW, 571, false)                  \
  X(CRQW_DELETE_MAT_SP_VERSION, 700, true)          \
  X(CRQW_DELETE_MAT_ALL_VERSION, 710, true)         \
  X(CRQW_DELETE_DOC_SP_VERSION, 720, true)          \
  X(CRQW_DELETE_DOC_ALL_VERSION, 730, true)         \
  X(CRQW_DELETE_SUP_SP_VERSION, 740, true)          \
  X(CRQW_DELETE_SUP_ALL_VERSION, 750, true)         \
  X(CRQW_CHECKOUT_MAT, 900, true)                   \
  X(CRQW_CHECKOUT_DOC, 910, true)                   \
  X(CRQW_CHECKOUT_SUP, 920, true)                   \
  X(CRQW_UNDO_CHECKOUT_MAT, 930, true)              \
  X(CRQW_UNDO_CHECKOUT_DOC, 940, true)              \
  X(CRQW_UNDO_CHECKOUT_SUP, 950, true)              \
  X(CRQW_AUDIT_WORKFLOW, 960, true)                 \
  X(WRPC_AUDIT_WORKFLOW, 961, false)                \
  X(CRQW_ABANDON_WORKFLOW, 970, true)               \
  X(WRPC_ABANDON_WORKFLOW, 971, false)              \
  X(CRQW_CHECKIN_MAT, 1000, true)                   \
  X(WRPC_CHECKIN_MAT, 1001, true)                   \
  X(CRQW_CHECKIN_DOC, 1010, true)                   \
  X(WRPC_CHECKIN_DOC, 1011, true)                   \
  X(CRQW_CHECKIN_SUP, 1020, true)                   \
  X(WRPC_CHECKIN_SUP, 1021, true)                   \
  X(CRQW_UPDATE_MAT, 1100, true)                    \
  X(WRPC_UPDATE_MAT, 1101, true)                    \
  X(CRQW_UPDATE_DOC, 1110, true)                    \
  X(WRPC_UPDATE_DOC, 1111, true)                    \
  X(CRQW_UPDATE_SUP, 1120, true)                    \
  X(WRPC_UPDATE_SUP, 1121, true)                    \
  X(CRQW_READ_NOTIFICATION, 1130, false)            \
  X(WRPC_READ_NOTIFICATION, 1131, false)            \
  X(CRQW_QUERY_MAT_NEWEST_VERSION, 1300, true)      \
  X(WRPC_QUERY_MAT_NEWEST_VERSION, 1301, true)      \
  X(CRQW_QUERY_MAT_BRIEF_INFO, 1320, true)          \
  X(WRPC_QUERY_MAT_BRIEF_INFO, 1321, true)          \
  X(CRQW_QUERY_MAT_BRIEF_INFO_WITH_BOM, 1330, true) \
  X(WRPC_QUERY_MAT_BRIEF_INFO_WITH_BOM, 1331, true) \
  X(CRQW_QUERY_MAT_ALL_VERSION, 1350, true)         \
  X(WRPC_QUERY_MAT_ALL_VERSION, 1351, true)         \
  X(CRQW_QUERY_MAT_SP_VERSION, 1360, true)          \
  X(WRPC_QUERY_MAT_SP_VERSION, 1361, true)          \
  X(CRQW_QUERY_MAT_BASE_MODIFIER, 1370, true)       \
  X(WRPC_QUERY_MAT_BASE_MODIFIER, 1371, true)       \
  X(CRQW_QUERY_MAT_FUZZY, 1480, true)               \
  X(WRPC_QUERY_MAT_FUZZY, 1481, true)               \
  X(CRQW_QUERY_DOC_NEWEST_VERSION, 1490, true)      \
  X(WRPC_QUERY_DOC_NEWEST_VERSION, 1491, true)      \
  X(CRQW_QUERY_DOC_BRIEF_INFO, 1500, false)         \
  X(WRPC_QUERY_DOC_BRIEF_INFO, 1501, false)         \
  X(CRQW_QUERY_DOC_ALL_VERSION, 1510, true)         \
  X(WRPC_QUERY_DOC_ALL_VERSION, 1511, true)         \
  X(CRQW_QUERY_DOC_SP_VERSION, 1520, true)          \
  X(WRPC_QUERY_DOC_SP_VERSION, 1521, true)          \
  X(CRQW_QUERY_DOC_BASE_MODIFIER, 1530, true)       \
  X(WRPC_QUERY_DOC_BASE_MODIFIER, 1531, true)       \
  X(CRQW_QUERY_DOC_FUZZY, 1540, true)               \
  X(WRPC_QUERY_DOC_FUZZY, 1541, true)               \
  X(CRQW_QUERY_SUP_NEWEST_VERSION, 1550, true)      \
  X(WRPC_QUERY_SUP_NEWEST_VERSION, 1551, true)      \
  X(CRQW_QUERY_SUP_BRIEF_INFO, 1560, false)         \
  X(WRPC_QUERY_SUP_BRIEF_INFO, 1561, false)         \
  X(CRQW_QUERY_SUP_ALL_VERSION, 1570, true)         \
  X(WRPC_QUERY_SUP_ALL_VERSION, 1571, true)         \
  X(CRQW_QUERY_SUP_SP_VERSION, 1580, true)          \
  X(WRPC_QUERY_SUP_SP_VERSION, 1581, true)          \
  X(CRQW_QUERY_SUP_BASE_MODIFIER, 1590, true)       \
  X(WRPC_QUERY_SUP_BASE_MODIFIER, 1591, true)       \
  X(CRQW_QUERY_SUP_FUZZY, 1600, true)               \
  X(WRPC_QUERY_SUP_FUZZY, 1601, true)               \
  X(CRQW_QUERY_WORKFLOW, 1700, false)               \
  X(WRPC_QUERY_WORKFLOW, 1701, false)               \
  X(CRQW_QUERY_WFW_BRIEF_INFO, 1710, false)         \
  X(WRPC_QUERY_WFW_BRIEF_INFO, 1711, false)         \
  X(CRQW_QUERY_WFW_MINE, 1720, false)               \
  X(WRPC_QUERY_WFW_MINE, 1721, false)               \
  X(CRQW_QUERY_WFW_MY_AUDIT, 1730, false)           \
  X(WRPC_QUERY_WFW_MY_AUDIT, 1731, false)           \
  X(CRQW_QUERY_WFW_FUZZY, 1740, false)              \
  X(WRPC_QUERY_WFW_FUZZY, 1741, false)              \
  X(CRQW_QUERY_NOTIFICATION, 1750, false)           \
  X(WRPC_QUERY_NOTIFICATION, 1751, false)           \
  X(CRQW_WORKFLOW_TODO, 1760, false)                \
  X(WRPC_WORKFLOW_TODO, 1761, false)                \
  X(CRQW_SQL, 2000, true)                           \
  X(WRPC_SQL, 2001, true)                           \
  X(CRQW_SQL_MULTI, 2010, true)                     \
  X(CRQW_UPLOAD_FILE_PREPARE, 3020, true)           \
  X(WRPC_UPLOAD_FILE_PREPARE, 3030, true)           \
  X(CRQW_UPLOAD_FILE_CHUNK_HEAD, 3040, true)        \
  X(WRPC_UPLOAD_FILE_CHUNK_HEAD, 3050, true)        \
  X(CRQW_DOWNLOAD_FILE_PREPARE, 3500, true)         \
  X(WRPC_DOWNLOAD_FILE_PREPARE, 3501, true)         \
  X(CRQW_DOWNLOAD_FILE_CHUNK, 3510, true)           \
  X(WRPC_DOWNLOAD_FILE_CHUNK, 3511, true)           \
  X(CRQW_CLIENT_VERSION, 4000, true)                \
  X(WRPC_CLIENT_VERSION, 4001, true)                \
  X(CRQW_SERVER_VERSION, 4005, false)               \
  X(CRQW_PING, 10000000, false)                     \
  X(URQM_SEND_FILES, 50000, true)                   \
  X(MRPC_SEND_FILES, 50010, true)                   \
  X(URQM_QUERY_MAT_NEWEST_VERSION, 50020, true)     \
  X(URQM_QUERY_DOC_NEWEST_VERSION, 50030, true)     \
  X(URQM_QUERY_SUP_NEWEST_VERSION, 50040, true)

// Element 0 of every top-level client record. Any 64-bit value may arrive on
// the wire; the enumerators name the codes the protocol knows.
enum class px_operation_type : std::uint64_t {
// Keeps the first two columns of a row and drops the third, so X(WRPC_CREATE_WFW, 561, false)
// becomes "WRPC_CREATE_WFW = 561," and is an ordinary enumerator although the name lookup does not
// know it. Because the value is written out, the order of the rows has no effect on the codes:
// CRQW_PING (10000000) stands before URQM_SEND_FILES (50000). A repeated name stops the build, but
// a repeated code does not, since C++ lets two enumerators share a value; get_operation_type would
// then return the first named row with that code.
#define QUORVEX_OPERATION_ENUMERATOR(name, code, named) name = code,
  // The helper macro must exist before this expansion and take the same three parameters as the
  // table's rows. A row added to the table appears here and in the lookup array without a further
  // edit, while a new column has to be added to both helper macros. The underlying type is fixed,
  // so casting any 64-bit value to the enumeration is well defined even when no enumerator has
  // that value; a switch over the type therefore still needs a path for codes that have no row.
  // Changing the number in an existing row changes what goes over the wire, whereas changing its
  // third column affects diagnostic text only.
  QUORVEX_OPERATION_TABLE(QUORVEX_OPERATION_ENUMERATOR)
#undef QUORVEX_OPERATION_ENUMERATOR
};

// Generates the msgpack adaptors that carry the enumeration as its underlying unsigned integer. It
// has to stand at global scope, because it opens the msgpack namespace itself, and after the
// complete enumeration, before a record with an op member is packed or converted. Packing picks
// the shortest integer form: 100 takes one byte, 400 three and 10000000 five. Converting throws
// msgpack::type_error for a negative number, a text or another kind, but does not compare the
// value with the table, so 402, which has no row, converts without an error and is left to the
// code that dispatches on it.
MSGPACK_ADD_ENUM(px_operation_type)

namespace msg {

// Diagnostic name of an operation code: the enumerator name for the codes
// marked as named, "UNKNOWN_ENUM_VALUE_<decimal>" for every other value.
std::string get_operation_type(px_operation_type op);

}  // namespace msg
