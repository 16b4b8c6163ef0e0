// Upload and download of one file in chunks through the real Quorvex_server
// (one client, one chunk in flight), against the same bytes hashed with
// crypto_generichash and written with pwrite + fsync (upload) or read with
// pread (download) on the same disk, in the same run. Prints both rates and
// their ratios (server / local).
//
//   quorvex_file_bench [--server=PATH] [--initdb=PATH] [--mib=N] [--chunk-kib=K]
//
// Needs the PostgreSQL server named by the PG* variables (as the tests do:
// run it under scripts/bench or after pg_cluster_start of scripts/lib/pg_cluster.sh); it makes a
// database of its own, initialises it with quorvex_initdb and drops it at the
// end. The client's chunk digests are computed before the clock starts; the
// upload's time covers the announcement and every chunk round trip, the
// download's the plan and every chunk round trip.
#include <fcntl.h>
#include <libpq-fe.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "common/px_unique_fd.h"
#include "common/px_zmqCtx.h"
#include "common/px_zmqSocket.h"
#include "server/protocol/px_account_messages.h"
#include "server/protocol/px_file_messages.h"
#include "server/protocol/px_msg.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr const char* k_password = "bench Pass-7";

struct options {
  std::string server_path;
  std::string initdb_path;
  std::int64_t mib = 256;
  std::int64_t chunk_kib = 1024;
};

// A scratch database on the PG* server, dropped on destruction.
class scratch_db {
 public:
  // The process id in the name keeps benchmarks that run at the same time on one PostgreSQL server
  // apart. If the creation throws, the destructor does not run and nothing is dropped.
  scratch_db() : name_("qv_bench_" + std::to_string(getpid())) { run("CREATE DATABASE " + name_); }
  ~scratch_db() {
    // An exception must not leave a destructor, least of all while another one is unwinding the
    // stack, so a failed drop is only printed.
    try {
      // FORCE ends the sessions still open on the database. They can exist when main's try block
      // fails, because the database is then dropped before the catch block stops the server.
      run("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  const std::string& name() const { return name_; }

 private:
  static void run(const std::string& sql) {
    // Each statement gets a short connection to the postgres database, since PostgreSQL refuses to
    // drop the database a session is connected to. Host, port and user come from the PG*
    // variables, which libpq reads itself.
    PGconn* conn = PQconnectdb("dbname=postgres");
    PGresult* result = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    // The text belongs to the connection, so it is copied before PQfinish frees it.
    const std::string error = PQerrorMessage(conn);
    PQclear(result);
    PQfinish(conn);
    if (!ok) throw std::runtime_error(sql + ": " + error);
  }
  std::string name_;
};

// Runs quorvex_initdb as a child process on the given database and waits for it. The child gets
// only the hash of k_password, through its environment; logIn() later sends the password itself.
void initialise(const options& opt, const std::string& database) {
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, k_password, std::strlen(k_password), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("crypto_pwhash_str failed");
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QUORVEX_SEED_PASSWORD_HASH", hash, 1);
    const std::string host = benchEnv("PGHOST", "127.0.0.1"), port = benchEnv("PGPORT", "5432"),
                      user = benchEnv("PGUSER", "postgres");
    execl(opt.initdb_path.c_str(), opt.initdb_path.c_str(), "--database_host", host.c_str(),
          "--database_port", port.c_str(), "--database_name", database.c_str(), "--database_user_name",
          user.c_str(), "--database_ssl_mode", "disable", static_cast<char*>(nullptr));
    // execl returns only when the program could not be started. _exit then ends the child without
    // running the exit handlers or flushing the stdio buffers it inherited, and 127 makes the
    // parent's check below fail.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status, so WIFEXITED is tested first and that case
  // counts as a failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("quorvex_initdb failed");
}

// One REQ client; every call sends the frames of one request and receives
// every frame of its reply.
class client {
 public:
  client(void* ctx, const bench_server& server)
      : socket_(ctx, "tcp://127.0.0.1:" + std::to_string(server.port), server.public_key) {
    // The linger of 0 discards unsent messages on close, so ending the context does not wait for
    // them. The timeout is in milliseconds: after 30 seconds without an answer zmq_recv fails and
    // receive() throws.
    const int linger = 0, timeout = 30000;
    zmq_setsockopt(socket_.get(), ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(socket_.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    socket_.launch();
  }

  // Encodes the request into header_ and sends it as the first frame, with `body` as a second
  // frame when it is not null. A REQ socket alternates strictly, so each send() must be followed
  // by a receive() before the next one.
  template <typename Request>
  void send(const Request& request, const void* body = nullptr, std::size_t body_size = 0) {
    int size = 0;
    if (!msg::serialized(request, header_.data(), static_cast<int>(header_.size()), size))
      throw std::runtime_error("request does not encode");
    if (zmq_send(socket_.get(), header_.data(), static_cast<std::size_t>(size), body ? ZMQ_SNDMORE : 0) < 0 ||
        (body && zmq_send(socket_.get(), body, body_size, 0) < 0))
      throw std::runtime_error("send failed");
  }

  // Receives the reply's first frame into `reply` and, when there is one, the
  // second into `data` (its size returned; -1 without a second frame).
  template <typename Reply>
  std::int64_t receive(Reply& reply, char* data = nullptr, std::size_t capacity = 0) {
    const int size = zmq_recv(socket_.get(), header_.data(), header_.size(), 0);
    if (size < 0) throw std::runtime_error("no reply");
    if (!msg::deserialized(header_.data(), size, reply)) throw std::runtime_error("unexpected reply");
    std::int64_t data_size = -1;
    int more = 0;
    std::size_t length = sizeof more;
    zmq_getsockopt(socket_.get(), ZMQ_RCVMORE, &more, &length);
    if (more) {
      data_size = zmq_recv(socket_.get(), data, capacity, 0);
      // zmq_recv returns the frame's full length even when it had to cut it. With a capacity of
      // 1000, a frame of 1500 bytes returns 1500, so a length above the capacity means that bytes
      // were lost.
      if (data_size < 0 || static_cast<std::size_t>(data_size) > capacity)
        throw std::runtime_error("bad data frame");
    }
    return data_size;
  }

 private:
  px_zmqReqSocket socket_;
  // Shared by requests and replies: send() is done with it before receive() overwrites it. A
  // request has to encode into these 65536 bytes.
  std::vector<char> header_ = std::vector<char>(65536);
};

px_BLAKE2bHash digestOf(const char* data, std::size_t size) {
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(data), size, nullptr, 0);
  return px_BLAKE2bHash(out);
}

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

double serverUpload(client& c, const px_token& token, const std::vector<char>& data, std::int64_t chunk) {
  // Rounds up so that a partial last chunk counts: 2,621,440 bytes in chunks of 1,048,576 give 3.
  // The last chunk then begins at 2,097,152 and the minimum below cuts its length to 524,288.
  const std::int64_t count = (static_cast<std::int64_t>(data.size()) + chunk - 1) / chunk;
  std::vector<px_BLAKE2bHash> chunk_digests;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t begin = i * chunk, length = std::min<std::int64_t>(chunk, data.size() - begin);
    chunk_digests.push_back(digestOf(data.data() + begin, static_cast<std::size_t>(length)));
  }
  const px_BLAKE2bHash file_digest = digestOf(data.data(), data.size());

  const auto start = clock_type::now();
  mx_CRQW_upload_file_prepare prepare;
  prepare.token = token;
  prepare.file_hash = file_digest;
  prepare.file_size = static_cast<std::int32_t>(data.size());
  c.send(prepare);
  mx_WRPC_upload_file_prepare plan;
  c.receive(plan);
  // The chunk digests were computed for this chunk size. A plan with another size would cut the
  // file at other places and match none of them, so it ends the run.
  if (plan.op != px_operation_type::WRPC_UPLOAD_FILE_PREPARE || plan.chunk_size != chunk)
    throw std::runtime_error("the upload was not planned in chunks of the asked size");
  // Declared outside the loop because the check after it reads the answer to the last chunk, which
  // has to report the whole file as stored.
  mx_WRPC_upload_file_chunk_head reply;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t begin = i * chunk, length = std::min<std::int64_t>(chunk, data.size() - begin);
    mx_CRQW_upload_file_chunk_head head;
    head.token = token;
    head.file_hash = file_digest;
    head.chunk_hash = chunk_digests[static_cast<std::size_t>(i)];
    head.extend_name = "bin";
    head.chunk_index = static_cast<std::int32_t>(i);
    c.send(head, data.data() + begin, static_cast<std::size_t>(length));
    c.receive(reply);
  }
  const auto elapsed = clock_type::now() - start;
  if (!reply.file_stored) throw std::runtime_error("the upload was not stored");
  return seconds(elapsed);
}

double serverDownload(client& c, const px_token& token, const std::vector<char>& data,
                      std::vector<char>& out) {
  const px_BLAKE2bHash file_digest = digestOf(data.data(), data.size());
  // Clears bytes left by an earlier use, so that the comparison at the end cannot succeed on old
  // content, and gives `out` its full size before the clock starts.
  out.assign(data.size(), 0);
  const auto start = clock_type::now();
  mx_CRQW_download_file_prepare prepare;
  prepare.token = token;
  prepare.file_hash = file_digest;
  c.send(prepare);
  mx_WRPC_download_file_prepare plan;
  c.receive(plan);
  if (!plan.file_exists) throw std::runtime_error("the stored file is not found");
  mx_CRQW_download_file_chunk request;
  request.token = token;
  request.file_hash = file_digest;
  request.chunk_size = plan.chunk_size;
  std::int64_t offset = 0;
  // The request names no chunk index; it carries the set of chunks received so far, which grows by
  // one each round. Each chunk is placed right behind the one before it, so the result is correct
  // only when they arrive in file order.
  for (int i = 0; i < plan.chunk_count; ++i) {
    c.send(request);
    mx_WRPC_download_file_chunk reply;
    // The capacity is what remains of `out`, so a chunk that would run past its end is rejected by
    // receive().
    const std::int64_t got =
        c.receive(reply, out.data() + offset, out.size() - static_cast<std::size_t>(offset));
    // Covers both a reply without a data frame, which gives -1, and an empty frame, which gives 0.
    if (got < 1) throw std::runtime_error("a chunk was refused");
    offset += got;
    request.received_chunks.setTrue(i);
    if (reply.is_last_chunk) break;
  }
  const auto elapsed = clock_type::now() - start;
  // Checked after the clock has stopped, so comparing the whole file does not count as download
  // time.
  if (offset != static_cast<std::int64_t>(data.size()) || out != data)
    throw std::runtime_error("the downloaded bytes differ");
  return seconds(elapsed);
}

// Does the local counterpart of the upload: hashing and writing chunk by chunk, with opening the
// file inside the timed part. The file stays on disk because localDownload() reads it afterwards.
double localUpload(const std::filesystem::path& file, const std::vector<char>& data, std::int64_t chunk) {
  const auto start = clock_type::now();
  px_unique_fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) throw std::runtime_error("cannot create " + file.string());
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 32);
  for (std::int64_t begin = 0; begin < static_cast<std::int64_t>(data.size()); begin += chunk) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(chunk, data.size() - begin));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(data.data() + begin), length);
    // A short write counts as a failure and is not continued, so each timed pass writes exactly
    // one chunk.
    if (::pwrite(fd.get(), data.data() + begin, length, begin) != static_cast<ssize_t>(length))
      throw std::runtime_error("pwrite failed");
  }
  // Without this the time would cover little more than copying into the page cache.
  if (::fsync(fd.get()) != 0) throw std::runtime_error("fsync failed");
  unsigned char out[32];
  // The digest is not used; finishing it keeps the full cost of hashing inside the measured time.
  crypto_generichash_final(&state, out, sizeof out);
  return seconds(clock_type::now() - start);
}

// Reads as many bytes as `out` already holds, so the caller must size it to the file that
// localUpload() wrote. A shorter file makes pread return less than asked, and that throws.
double localDownload(const std::filesystem::path& file, std::vector<char>& out, std::int64_t chunk) {
  const auto start = clock_type::now();
  px_unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::runtime_error("cannot open " + file.string());
  for (std::int64_t begin = 0; begin < static_cast<std::int64_t>(out.size()); begin += chunk) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(chunk, out.size() - begin));
    if (::pread(fd.get(), out.data() + begin, length, begin) != static_cast<ssize_t>(length))
      throw std::runtime_error("pread failed");
  }
  return seconds(clock_type::now() - start);
}

// The same chunks sent by a bare CURVE REP socket (no server around it), one
// in flight: the bound that encryption and the transport set for a download.
double bareCurveDownload(void* ctx, const bench_server& server, const std::vector<char>& data,
                         std::vector<char>& out, std::int64_t chunk) {
  const int port = benchFreePort();
  const std::string endpoint = "tcp://127.0.0.1:" + std::to_string(port);
  px_zmqRepSocket rep(ctx, endpoint, false, server.secret_key);
  rep.launch();
  // Plays the server's part on a second thread. A REP socket must receive before it may send, so
  // each request releases exactly one chunk. Both loops step through the same size, so the thread
  // ends after the last chunk and join() returns.
  std::thread sender([&] {
    char request[16];
    for (std::int64_t begin = 0; begin < static_cast<std::int64_t>(data.size()); begin += chunk) {
      if (zmq_recv(rep.get(), request, sizeof request, 0) < 0) return;
      const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(chunk, data.size() - begin));
      zmq_send(rep.get(), data.data() + begin, length, 0);
    }
  });
  px_zmqReqSocket req(ctx, endpoint, server.public_key);
  const int linger = 0;
  zmq_setsockopt(req.get(), ZMQ_LINGER, &linger, sizeof linger);
  req.launch();
  const auto start = clock_type::now();
  for (std::int64_t begin = 0; begin < static_cast<std::int64_t>(out.size()); begin += chunk) {
    // The content of the request does not matter; its arrival asks for the next chunk. Waiting for
    // the reply before sending again keeps one chunk in flight.
    zmq_send(req.get(), "c", 1, 0);
    if (zmq_recv(req.get(), out.data() + begin, out.size() - static_cast<std::size_t>(begin), 0) < 0)
      throw std::runtime_error("bare CURVE transfer failed");
  }
  const double elapsed = seconds(clock_type::now() - start);
  sender.join();
  return elapsed;
}

px_token logIn(client& c) {
  mx_CRQW_login login;
  login.tenant_id = 1;
  login.user_id = "admin";
  login.password = k_password;
  c.send(login);
  mx_WRPC_login reply;
  c.receive(reply);
  // A reply that decodes is not yet a successful login, so its operation type is checked before
  // the token is used.
  if (reply.op != px_operation_type::WRPC_LOGIN) throw std::runtime_error("login refused");
  return reply.token;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  // Sets just the two paths, looked up beside this program whatever the working directory is; the
  // sizes keep their defaults of 256 MiB and 1024 KiB.
  options opt{(bin / "Quorvex_server").string(), (bin / "quorvex_initdb").string()};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // rfind with position 0 can match only at the start, which makes it a prefix test. The number
    // given to substr is the length of the prefix, 9 for "--server=", and must change along with
    // it.
    if (arg.rfind("--server=", 0) == 0)
      opt.server_path = arg.substr(9);
    else if (arg.rfind("--initdb=", 0) == 0)
      opt.initdb_path = arg.substr(9);
    else if (arg.rfind("--mib=", 0) == 0)
      opt.mib = std::stoll(arg.substr(6));
    else if (arg.rfind("--chunk-kib=", 0) == 0)
      opt.chunk_kib = std::stoll(arg.substr(12));
    else {
      std::fprintf(stderr, "usage: %s [--server=PATH] [--initdb=PATH] [--mib=N] [--chunk-kib=K]\n", argv[0]);
      return 2;
    }
  }
  if (benchEnv("PGHOST").empty()) {
    std::fprintf(stderr, "quorvex_file_bench: no PostgreSQL server (PGHOST/PGPORT)\n");
    return 2;
  }
  // Has to come before the password hash and the random bytes. It returns 1 when the library is
  // already initialised, so only a negative value is a failure.
  if (sodium_init() < 0) return 1;

  // The context and the server are declared outside the try block because the catch block still
  // needs both to stop the server.
  px_zmqCtx ctx;
  bench_server server;
  server.server_path = opt.server_path;
  int result = 0;
  try {
    scratch_db db;
    initialise(opt, db.name());
    server.prepare("quorvex_file_bench");
    // The limits are in KiB: the default 256 MiB becomes 262,144. The chunk size is passed both as
    // the limit for a single upload and as the chunk limit, and serverUpload() insists on getting
    // that size back in its plan.
    server.writeSettings(server.tenantSettings(db.name(), 2, opt.mib * 1024, opt.chunk_kib, opt.chunk_kib));
    server.start(ctx.get());

    const std::int64_t chunk = opt.chunk_kib * 1024;
    std::vector<char> data(static_cast<std::size_t>(opt.mib * 1024 * 1024));
    randombytes_buf(data.data(), data.size());
    std::vector<char> out(data.size());
    {
      // The inner block ends the client's life before the server is stopped.
      client c(ctx.get(), server);
      const px_token token = logIn(c);
      const double up = serverUpload(c, token, data, chunk);
      const double local_up = localUpload(server.dir / "local_copy", data, chunk);
      // Works only after serverUpload(), since it asks for the file by the digest of the same
      // data.
      const double down = serverDownload(c, token, data, out);
      const double local_down = localDownload(server.dir / "local_copy", out, chunk);
      const double mib = static_cast<double>(opt.mib);
      std::printf("file of %lld MiB in %lld KiB chunks, one chunk in flight\n",
                  static_cast<long long>(opt.mib), static_cast<long long>(opt.chunk_kib));
      // The ratio divides times, which equals server rate over local rate. With 256 MiB, 2 s
      // through the server and 1.5 s locally, the rates are 128.0 and 170.7 MiB/s and the ratio is
      // 0.750.
      std::printf("upload:   server %8.1f MiB/s, hash+pwrite+fsync %8.1f MiB/s, ratio %.3f (target >= 0.6)\n",
                  mib / up, mib / local_up, local_up / up);
      std::printf("download: server %8.1f MiB/s, pread             %8.1f MiB/s, ratio %.3f (target >= 0.6)\n",
                  mib / down, mib / local_down, local_down / down);
      const double bare = bareCurveDownload(ctx.get(), server, data, out, chunk);
      std::printf("(bare CURVE REQ/REP of the same chunks: %8.1f MiB/s)\n", mib / bare);
      std::printf("BENCH file_upload MiB/s %.1f %.1f >= 0.6\n", mib / up, mib / local_up);
      std::printf("BENCH file_download MiB/s %.1f %.1f >= 0.6\n", mib / down, mib / local_down);
    }
    // Runs while `db` still exists, so on the normal path the server is stopped before its
    // database is dropped at the end of the try block.
    server.stop(ctx.get());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvex_file_bench: %s\n", e.what());
    server.stop(ctx.get());
    result = 1;
  }
  return result;
}
