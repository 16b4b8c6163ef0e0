// px_upload_assembly: the running digest of one upload lease's chunks.
//
// Every chunk of a lease is written into the temporary file through its
// assembly, and while the chunks come in plan order (0, 1, 2, ... each once)
// their bytes are fed into a BLAKE2b-256 state as they are written, so that
// the completion gets the whole file's digest without reading the file back.
// A chunk out of order, a chunk sent again or a write that failed spoils the
// running digest for good; the completion then hashes the file once.
//
// A lease that the session thread drops or clears retires its assembly:
// chunks still on their way for it are not written any more, so a request
// of a removed lease can never write into the temporary file of a later lease
// of the same content.
//
// Thread-safety: all members lock the assembly's mutex; append holds it while
// the chunk is written and hashed, so retire() waits for a write in progress.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "server/core/px_hash.h"

class px_upload_assembly {
 public:
  enum class px_append { written, retired, write_failed };

  px_upload_assembly();
  px_upload_assembly(const px_upload_assembly&) = delete;
  px_upload_assembly& operator=(const px_upload_assembly&) = delete;

  // Runs `write` (which puts the chunk's bytes into the temporary file)
  // unless the assembly is retired; then feeds the bytes into the running
  // digest when `index` is the next chunk of the plan.
  px_append append(std::int32_t index, const void* data, std::int64_t length,
                   const std::function<bool()>& write);

  // The whole file's digest when exactly chunks 0 .. chunk_count - 1 were
  // appended, once each and in order; empty otherwise. Ends the running
  // digest: a second call is empty.
  std::optional<px_BLAKE2bHash> digest(std::int32_t chunk_count);

  // No chunk is written any more.
  void retire();

 private:
  std::mutex m_mutex;
  crypto_generichash_state m_state;
  std::int32_t m_next = 0;
  bool m_spoiled = false;
  bool m_retired = false;
};
