// Upload and download of one file in chunks through the real Quorvex_server,
// each against a baseline measured in the same run on the same machine and
// disk that does the work the protocol requires without the server:
//  - upload (one chunk in flight): a bare CURVE transfer of the same request
//    and chunk frames, answered with a reply of the server's size, composed
//    in series with one BLAKE2b pass over the file, its pwrite and the final
//    fsync (target >= 0.85);
//  - download with one chunk in flight and with 8 in flight (a DEALER
//    client; the protocol serves the chunk at the count of the client's map,
//    so several requests can be out at once): a bare CURVE transfer of the
//    same reply frames, composed with the per-chunk BLAKE2b hash (on as many
//    threads as the server has workers when 8 are in flight)
//    (target >= 0.85 at both).
// Rates are MiB/s of the file; a baseline's time is the sum of its parts.
//
//   quorvex_file_bench [--server=PATH] [--mib=N] [--chunk-kib=K]
//
// Prints the lines
//   BENCH file_upload MiB/s <server> <baseline> >= 0.85
//   BENCH file_download MiB/s <server> <baseline> >= 0.85
//   BENCH file_download_8_in_flight MiB/s <server> <baseline> >= 0.85
//   COST file_upload|file_download <statements/chunk> <session round trips/chunk>
// for scripts/bench. The client's chunk digests are computed before the
// clock starts. Needs the PostgreSQL server of the PG* variables; the
// database is made and dropped by the benchmark.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_echo.h"
#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "bench/bench_tenant.h"
#include "common/px_unique_fd.h"
#include "common/px_zmqCtx.h"
#include "server/protocol/px_execute_info.h"
#include "server/protocol/px_file_messages.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int k_workers = 4;
constexpr int k_in_flight = 8;

px_BLAKE2bHash digestOf(const char* data, std::size_t size) {
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(data), size, nullptr, 0);
  return px_BLAKE2bHash(out);
}

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

// The file cut in chunks, with their digests.
struct chunked_file {
  std::vector<char> bytes;
  std::int64_t chunk = 0;
  std::vector<px_BLAKE2bHash> digests;
  px_BLAKE2bHash digest;

  std::int64_t count() const { return static_cast<std::int64_t>(digests.size()); }
  std::string_view piece(std::int64_t i) const {
    const std::int64_t begin = i * chunk;
    return {bytes.data() + begin, static_cast<std::size_t>(std::min<std::int64_t>(
                                      chunk, static_cast<std::int64_t>(bytes.size()) - begin))};
  }
};

chunked_file makeFile(std::int64_t size, std::int64_t chunk) {
  chunked_file f;
  f.bytes.resize(static_cast<std::size_t>(size));
  randombytes_buf(f.bytes.data(), f.bytes.size());
  f.chunk = chunk;
  for (std::int64_t begin = 0; begin < size; begin += chunk) {
    const std::string_view piece(f.bytes.data() + begin,
                                 static_cast<std::size_t>(std::min(chunk, size - begin)));
    f.digests.push_back(digestOf(piece.data(), piece.size()));
  }
  f.digest = digestOf(f.bytes.data(), f.bytes.size());
  return f;
}

// The frames of one upload: the announcement, then one head per chunk.
struct upload_frames {
  std::string prepare;
  std::vector<std::string> heads;
};

upload_frames uploadFrames(bench_client& c, const px_token& token, const chunked_file& f) {
  upload_frames frames;
  mx_CRQW_upload_file_prepare prepare;
  prepare.token = token;
  prepare.file_hash = f.digest;
  prepare.file_size = static_cast<std::int32_t>(f.bytes.size());
  frames.prepare = c.encoded(prepare);
  for (std::int64_t i = 0; i < f.count(); ++i) {
    mx_CRQW_upload_file_chunk_head head;
    head.token = token;
    head.file_hash = f.digest;
    head.chunk_hash = f.digests[static_cast<std::size_t>(i)];
    head.extend_name = "bin";
    head.chunk_index = static_cast<std::int32_t>(i);
    frames.heads.push_back(c.encoded(head));
  }
  return frames;
}

// Sends the upload's frames; the reply to a chunk is kept in *chunk_reply.
double upload(bench_client& c, const upload_frames& frames, const chunked_file& f, std::string* chunk_reply) {
  const auto start = clock_type::now();
  c.sendFrames(frames.prepare);
  c.receiveFrames();
  for (std::int64_t i = 0; i < f.count(); ++i) {
    c.sendFrames(frames.heads[static_cast<std::size_t>(i)], f.piece(i));
    c.receiveFrames();
  }
  const double elapsed = seconds(clock_type::now() - start);
  if (chunk_reply != nullptr) *chunk_reply = c.header();
  return elapsed;
}

mx_CRQW_download_file_chunk chunkRequest(const px_token& token, const chunked_file& f, std::int64_t index) {
  mx_CRQW_download_file_chunk request;
  request.token = token;
  request.file_hash = f.digest;
  request.chunk_size = static_cast<std::int32_t>(f.chunk);
  for (int bit = 0; bit < index; ++bit) request.received_chunks.setTrue(bit);
  return request;
}

// Fetches every chunk with up to `window` requests out at once (the frames
// are request_frames[i] for chunk i) and checks the bytes against the file
// when `check` is set; a request refused (no free send buffer) is sent again
// and counted in *refused.
double download(bench_client& c, const std::vector<std::string>& request_frames, const chunked_file& f,
                int window, bool check, int* refused = nullptr) {
  std::vector<char> chunk(static_cast<std::size_t>(f.chunk));
  std::vector<char> out(check ? f.bytes.size() : 0);
  std::set<std::int64_t> waiting;  // sent and not yet served
  std::int64_t next = 0, served = 0;
  int in_flight = 0;
  const auto start = clock_type::now();
  while (served < f.count()) {
    while (in_flight < window && next < f.count()) {
      c.sendFrames(request_frames[static_cast<std::size_t>(next)]);
      waiting.insert(next++);
      ++in_flight;
    }
    if (in_flight == 0) {  // every request out was refused: ask again
      for (std::int64_t i : waiting) {
        c.sendFrames(request_frames[static_cast<std::size_t>(i)]);
        ++in_flight;
      }
    }
    const std::int64_t size = c.receiveFrames(chunk.data(), chunk.size());
    --in_flight;
    if (size < 0) {  // refused, sent again once the window drains
      if (refused != nullptr) ++*refused;
      continue;
    }
    if (!check) {
      ++served;
      continue;
    }
    mx_WRPC_download_file_chunk reply;
    if (!msg::deserialized(c.header().data(), static_cast<int>(c.header().size()), reply))
      throw std::runtime_error("a chunk reply does not decode");
    const std::int64_t index = reply.received_chunks.count();
    if (!waiting.erase(index) || reply.chunk_hash != f.digests[static_cast<std::size_t>(index)])
      throw std::runtime_error("chunk " + std::to_string(index) + " is unexpected or damaged");
    std::memcpy(out.data() + index * f.chunk, chunk.data(), static_cast<std::size_t>(size));
    ++served;
  }
  const double elapsed = seconds(clock_type::now() - start);
  if (check && out != f.bytes) throw std::runtime_error("the downloaded bytes differ");
  return elapsed;
}

// One BLAKE2b pass, pwrite of every chunk and the final fsync.
double hashWriteSync(const std::filesystem::path& file, const chunked_file& f) {
  const auto start = clock_type::now();
  px_unique_fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) throw std::runtime_error("cannot create " + file.string());
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 32);
  for (std::int64_t i = 0; i < f.count(); ++i) {
    const std::string_view piece = f.piece(i);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    if (::pwrite(fd.get(), piece.data(), piece.size(), i * f.chunk) != static_cast<ssize_t>(piece.size()))
      throw std::runtime_error("pwrite failed");
  }
  if (::fsync(fd.get()) != 0) throw std::runtime_error("fsync failed");
  unsigned char out[32];
  crypto_generichash_final(&state, out, sizeof out);
  return seconds(clock_type::now() - start);
}

// The per-chunk hash of every chunk on `threads` threads.
double chunkHashes(const chunked_file& f, int threads) {
  const auto start = clock_type::now();
  std::vector<std::thread> hashing;
  for (int t = 0; t < threads; ++t)
    hashing.emplace_back([&f, t, threads] {
      for (std::int64_t i = t; i < f.count(); i += threads) {
        const std::string_view piece = f.piece(i);
        if (digestOf(piece.data(), piece.size()) != f.digests[static_cast<std::size_t>(i)])
          throw std::runtime_error("hash mismatch");
      }
    });
  for (std::thread& t : hashing) t.join();
  return seconds(clock_type::now() - start);
}

void printFigure(const char* name, const char* what, double mib, double served, double bare, double local) {
  const double baseline = bare + local;
  std::printf(
      "%s: server %.1f MiB/s; bare CURVE transfer %.1f MiB/s + %s %.1f MiB/s = %.1f MiB/s; ratio %.3f "
      "(target >= 0.85)\n",
      name, mib / served, mib / bare, what, mib / local, mib / baseline, baseline / served);
  std::printf("BENCH %s MiB/s %.1f %.1f >= 0.85\n", name, mib / served, mib / baseline);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  bench_args args("quorvex_file_bench",
                  "chunked upload and download against bare transfer, hashing and disk");
  args.option("server", (bin / "Quorvex_server").string(), "the server program")
      .option("mib", "256", "file size in MiB")
      .option("chunk-kib", "1024", "chunk size in KiB (at most 2048)");
  args.parse(argc, argv);
  const std::int64_t mib = std::max(1LL, args.integer("mib")), chunk_kib = args.integer("chunk-kib");
  if (chunk_kib < 1 || chunk_kib > 2048 || mib * 1024 / chunk_kib > 1024) {
    std::fprintf(stderr, "quorvex_file_bench: chunks of 1 to 2048 KiB, at most 1024 of them\n");
    return 2;
  }
  if (sodium_init() < 0) return 1;
  return benchMain("quorvex_file_bench", [&] {
    bench_tenant tenant("quorvex_file_bench", args.text("server"), k_workers, [](PGconn*) {},
                        {mib * 1024, chunk_kib, chunk_kib});
    const bench_server& server = tenant.server();
    void* const ctx = tenant.ctx();

    const chunked_file f = makeFile(mib * 1024 * 1024, chunk_kib * 1024);
    const double size = static_cast<double>(mib);
    std::printf("file of %lld MiB in %lld chunks of %lld KiB, %d workers\n", static_cast<long long>(mib),
                static_cast<long long>(f.count()), static_cast<long long>(chunk_kib), k_workers);
    bench_client c(ctx, server.port, server.public_key);
    const px_token token = tenant.logIn();

    // Upload.
    const upload_frames frames = uploadFrames(c, token, f);
    std::string chunk_reply;
    bench_cost start = tenant.cost();
    const double up = upload(c, frames, f, &chunk_reply);
    tenant.printCostSince("file_upload", start, static_cast<double>(f.count() + 1));
    mx_WRPC_upload_file_chunk_head last;
    if (!msg::deserialized(chunk_reply.data(), static_cast<int>(chunk_reply.size()), last) ||
        !last.file_stored)
      throw std::runtime_error("the upload was not stored");
    double bare_up = 0;
    {
      bench_echo echo(server.secret_key, k_workers, bench_echo::constant({chunk_reply}));
      bench_client bare(ctx, echo.port(), server.public_key);
      bare_up = upload(bare, frames, f, nullptr);
    }
    printFigure("file_upload", "hash+pwrite+fsync", size, up, bare_up, hashWriteSync(server.dir / "copy", f));

    // Download.
    std::vector<std::string> requests;
    for (std::int64_t i = 0; i < f.count(); ++i) requests.push_back(c.encoded(chunkRequest(token, f, i)));
    mx_CRQW_download_file_prepare plan_request;
    plan_request.token = token;
    plan_request.file_hash = f.digest;
    mx_WRPC_download_file_prepare plan;
    c.call(plan_request, plan);
    if (!plan.file_exists || plan.chunk_count != f.count())
      throw std::runtime_error("the download plan differs");
    start = tenant.cost();
    const double down = download(c, requests, f, 1, true);
    tenant.printCostSince("file_download", start, static_cast<double>(f.count()));
    bench_client dealer(ctx, server.port, server.public_key, bench_client::kind::dealer);
    int refused = 0;
    const double down8 = download(dealer, requests, f, k_in_flight, true, &refused);
    std::printf("with %d chunks in flight the server refused %d chunk requests (no free send buffer)\n",
                k_in_flight, refused);

    // The same reply frames, bare: a chunk reply's header and a chunk.
    mx_WRPC_download_file_chunk head;
    head.file_hash = f.digest;
    head.chunk_hash = f.digests[0];
    head.received_chunks = chunkRequest(token, f, f.count() / 2).received_chunks;
    double bare_down = 0, bare_down8 = 0;
    {
      bench_echo echo(server.secret_key, k_workers,
                      bench_echo::constant({c.encoded(head), std::string(f.piece(0))}));
      bench_client bare(ctx, echo.port(), server.public_key);
      bare_down = download(bare, requests, f, 1, false);
      bench_client bare_dealer(ctx, echo.port(), server.public_key, bench_client::kind::dealer);
      bare_down8 = download(bare_dealer, requests, f, k_in_flight, false);
    }
    printFigure("file_download", "per-chunk hash", size, down, bare_down, chunkHashes(f, 1));
    printFigure("file_download_8_in_flight", "per-chunk hash on 4 threads", size, down8, bare_down8,
                chunkHashes(f, k_workers));
  });
}
