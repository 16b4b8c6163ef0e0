// The file group's rows of the operation table.
#include "server/handlers/px_work_file.h"

namespace work_file {

// The span points into a function-local static, so it stays valid after the return. The chunk
// download handler takes an extra file pool, so px_handler_entry must accept both signatures.
std::span<const px_handler_entry> handlerRows() {
  static const px_handler_entry rows[] = {
      {code(px_operation_type::CRQW_UPLOAD_FILE_PREPARE), &crqw_upload_file_prepare},
      {code(px_operation_type::CRQW_UPLOAD_FILE_CHUNK_HEAD), &crqw_upload_file_chunk_head},
      {code(px_operation_type::CRQW_DOWNLOAD_FILE_PREPARE), &crqw_download_file_prepare},
      {code(px_operation_type::CRQW_DOWNLOAD_FILE_CHUNK), &crqw_download_file_chunk},
  };
  return rows;
}

}  // namespace work_file
