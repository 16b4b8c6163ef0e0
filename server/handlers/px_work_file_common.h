// What the upload and download handlers of px_work_file share: the failure
// site of a tenant without a store, and statements keyed by a file digest.
//
// Thread-safety: constants, and a function used on the connection's thread.
#pragma once

#include <string_view>

#include "server/core/pgBind.h"
#include "server/core/px_hash.h"
#include "server/runtime/px_site.h"

namespace work_file {

// A tenant of a verified token without a file store root in the settings.
inline constexpr px_site k_no_store_root{
    "e0b5978b_a6c2_40c8_92b6_1abeb384f7b7:The tenant has no file store path",
    "6a1d3e58_2f47_4c09_b8e1_7d5c9a0f3b26:The tenant has no file store", px_result_code::DATABASE_FAILED};

// Runs `sql` with the digest's 32 bytes as its bytea $1.
inline PQErrorCode executeByDigest(pgBind& statement, std::string_view sql, const px_BLAKE2bHash& digest) {
  statement.bindBinary(digest.data(), px_BLAKE2bHash::size());
  return statement.execute(sql);
}

}  // namespace work_file
