// px_upload_assembly: the running digest of one upload lease's chunks.
//
// Every chunk of a lease is written into the temporary file through its
// assembly, and while the chunks come in plan order (0, 1, 2, ... each once)
// their bytes are fed into a BLAKE2b-256 state, so that the completion gets
// the whole file's digest without reading the file back. A chunk out of
// order, a chunk sent again or a write that failed spoils the running digest
// for good; the completion then hashes the file once.
//
// A chunk's turn (append) writes it at once and feeds its bytes when the
// turn finishes, which the chunk handler lets happen after its reply has
// gone: the hashing then overlaps the client's next chunk, whose turn waits
// for it, so the order of the digest is kept.
//
// A lease that the session thread drops or clears retires its assembly:
// chunks still on their way for it are not written any more, so a request
// of a removed lease can never write into the temporary file of a later lease
// of the same content.
//
// Thread-safety: a turn holds the assembly's mutex from its write until it
// finishes; digest() and retire() lock it too (retire waits for a turn in
// progress: at most one chunk's write and hash).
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

  // One chunk's hold on the assembly; finishes (feeds the bytes, which must
  // stay valid until then, and lets the next chunk in) at the latest when it
  // is destroyed.
  class px_turn {
   public:
    px_turn(px_turn&& other) noexcept;
    px_turn(const px_turn&) = delete;
    px_turn& operator=(const px_turn&) = delete;
    px_turn& operator=(px_turn&&) = delete;
    ~px_turn() { finish(); }

    px_append result() const { return m_result; }
    void finish() noexcept;

   private:
    friend class px_upload_assembly;
    px_turn(px_upload_assembly& assembly, std::int32_t index, const void* data, std::int64_t length);

    px_upload_assembly* m_assembly;
    std::unique_lock<std::mutex> m_lock;
    std::int32_t m_index;
    const void* m_data;
    std::int64_t m_length;
    px_append m_result = px_append::retired;
  };

  px_upload_assembly();
  px_upload_assembly(const px_upload_assembly&) = delete;
  px_upload_assembly& operator=(const px_upload_assembly&) = delete;

  // Runs `write` (which puts the chunk's bytes into the temporary file)
  // unless the assembly is retired. When the turn finishes after a write,
  // the bytes are fed into the running digest if `index` is the next chunk
  // of the plan.
  px_turn append(std::int32_t index, const void* data, std::int64_t length,
                 const std::function<bool()>& write);

  // The whole file's digest when exactly chunks 0 .. chunk_count - 1 were
  // appended, once each and in order; empty otherwise. Ends the running
  // digest: a second call is empty.
  std::optional<px_BLAKE2bHash> digest(std::int32_t chunk_count);

  // No chunk is written any more.
  void retire();

 private:
  // Feeds one written chunk (the mutex held).
  void feed(std::int32_t index, const void* data, std::int64_t length) noexcept;

  std::mutex m_mutex;
  crypto_generichash_state m_state;
  std::int32_t m_next = 0;
  bool m_spoiled = false;
  bool m_retired = false;
};
