// libFuzzer target: any bytes a client can send, taken the way a worker
// takes them: the operation-code reader first, then the decoder of the
// request record that code selects, into a preset record as the request
// frame prepares it. Every request record of the protocol is in the table
// below. Nothing may crash, leak, or allocate far beyond the input's size.
//
// One input runs one decoder, as the server does; decoding every input as
// every record (64 full parses) made an execution some 60 times slower
// without reaching anything the selected decoder does not.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include <spdlog/spdlog.h>

#include "server/protocol/px_decode_budget.h"
#include "server/protocol/px_messages.h"

namespace {

using decode_function = void (*)(const std::uint8_t*, int);

struct decoder_entry {
  px_operation_type op;
  decode_function decode;
};

template <class Request>
void decode_as(const std::uint8_t* data, int size) {
  Request request;
  msg::deserialized(data, size, request);
  // A decode's budget must close with it, whatever the outcome.
  if (msg::active_decode_budget() != nullptr) __builtin_trap();
}

// (operation code, decoder) of every listed request record, sorted by code.
template <class... Requests>
std::array<decoder_entry, sizeof...(Requests)> decoders_by_code() {
  std::array<decoder_entry, sizeof...(Requests)> table{{{Requests{}.op, &decode_as<Requests>}...}};
  std::sort(table.begin(), table.end(),
            [](const decoder_entry& a, const decoder_entry& b) { return a.op < b.op; });
  // Two records under one code would leave one of them unreached.
  if (std::adjacent_find(table.begin(), table.end(), [](const decoder_entry& a, const decoder_entry& b) {
        return a.op == b.op;
      }) != table.end())
    __builtin_trap();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(px_recvBuffer::HEADER_LIMIT)) return 0;
  const int frame_size = static_cast<int>(size);
  static const auto decoders = decoders_by_code<
      // queries
      mx_CRQW_query_mat_newest_version, mx_CRQW_query_mat_brief_info, mx_CRQW_query_mat_brief_info_with_bom,
      mx_CRQW_query_mat_all_version, mx_CRQW_query_mat_sp_version, mx_CRQW_query_mat_base_modifier,
      mx_CRQW_query_mat_fuzzy, mx_CRQW_query_doc_newest_version, mx_CRQW_query_doc_brief_info,
      mx_CRQW_query_doc_all_version, mx_CRQW_query_doc_sp_version, mx_CRQW_query_doc_base_modifier,
      mx_CRQW_query_doc_fuzzy, mx_CRQW_query_sup_newest_version, mx_CRQW_query_sup_brief_info,
      mx_CRQW_query_sup_all_version, mx_CRQW_query_sup_sp_version, mx_CRQW_query_sup_base_modifier,
      mx_CRQW_query_sup_fuzzy, mx_CRQW_query_workflow, mx_CRQW_query_wfw_brief_info, mx_CRQW_query_wfw_mine,
      mx_CRQW_query_wfw_my_audit, mx_CRQW_query_wfw_fuzzy, mx_CRQW_query_all_account,
      mx_CRQW_query_notification, mx_CRQW_workflow_todo,
      // creation
      mx_CRQW_new_mat, mx_CRQW_new_doc, mx_CRQW_new_sup, mx_CRQW_new_mat_version, mx_CRQW_new_doc_version,
      mx_CRQW_new_sup_version, mx_CRQW_new_workflow, mx_CRQW_resubmit_workflow,
      // changes and deletions
      mx_CRQW_checkout_mat, mx_CRQW_checkout_doc, mx_CRQW_checkout_sup, mx_CRQW_undo_checkout_mat,
      mx_CRQW_undo_checkout_doc, mx_CRQW_undo_checkout_sup, mx_CRQW_checkin_mat, mx_CRQW_checkin_doc,
      mx_CRQW_checkin_sup, mx_CRQW_update_mat, mx_CRQW_update_doc, mx_CRQW_update_sup, mx_CRQW_audit_workflow,
      mx_CRQW_abandon_workflow, mx_CRQW_read_notification, mx_CRQW_delete_mat_sp_version,
      mx_CRQW_delete_mat_all_version, mx_CRQW_delete_doc_sp_version, mx_CRQW_delete_doc_all_version,
      mx_CRQW_delete_sup_sp_version, mx_CRQW_delete_sup_all_version,
      // accounts and version
      mx_CRQW_login, mx_CRQW_logoff, mx_CRQW_create_new_account, mx_CRQW_client_version,
      // file transfer
      mx_CRQW_upload_file_prepare, mx_CRQW_upload_file_chunk_head, mx_CRQW_download_file_prepare,
      mx_CRQW_download_file_chunk>();
  const px_operation_type op = msg::extractFeature(data, size);
  const auto found =
      std::lower_bound(decoders.begin(), decoders.end(), op,
                       [](const decoder_entry& entry, px_operation_type code) { return entry.op < code; });
  if (found != decoders.end() && found->op == op) found->decode(data, frame_size);
  return 0;
}
