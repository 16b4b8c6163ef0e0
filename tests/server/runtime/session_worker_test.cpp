/*
 * Tests the exchange between request handlers and the session thread, in which a message is not
 * data but the 8-byte address of a heap object, sent over an inproc ZeroMQ socket and answered by
 * another address or null. The first fixture runs the real serving loop on its own thread with
 * clocks the tests can move, and asks it through the work_session calls. The second puts a REP
 * socket in the thread's place, so that wrong, short or absent replies can be produced on demand.
 * REQ and REP sockets alternate strictly, so a question has to be answered before the next can be
 * sent.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/px_str.h"
#include "common/px_zmqCtx.h"
#include "common/px_zmqSocket.h"
#include "server/runtime/px_session_records.h"
#include "server/runtime/px_session_worker.h"
#include "server/runtime/px_work_session.h"
#include "tests/server/runtime/log_capture.h"

namespace {

using namespace std::chrono_literals;
using quorvex_test::log_capture;

// Fills all 32 bytes with one value, so different fill values stand for different file contents
// without hashing anything.
px_BLAKE2bHash digest(unsigned char fill) {
  std::array<unsigned char, 32> bytes{};
  bytes.fill(fill);
  return px_BLAKE2bHash(bytes);
}

// A running session thread with injected clocks and a REQ socket towards it.
class SessionThreadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

  void SetUp() override {
    px_session_thread_setup setup;
    // Sizes are given for tenant 1 alone: 1,024-byte chunks and files up to 1 MiB. The cleaning
    // test also leases for tenant 2, which has no entry here.
    setup.sizes.chunkSize = {{1, 1024}};
    setup.sizes.singleUploadSize = {{1, 1024}};
    setup.sizes.maxUploadFileSize = {{1, 1024 * 1024}};
    // Both clocks are called on the session thread while the test moves them from its own, hence
    // the atomics behind them. They capture `this`, so the fixture must outlive the thread.
    setup.session_clock = [this] { return session_now.load(); };
    setup.lease_clock = [this] { return px_uploadSessionManager::clock::time_point(lease_now.load()); };
    setup.ready = &ready;
    // std::thread copies its arguments, so the stop flag is wrapped in std::cref; the thread has
    // to see the fixture's own flag change.
    thread = std::thread(session_holder::serve, ctx.get(), std::cref(keep_serving), std::move(setup));
    // Blocks until the thread reports ready, and only then is the asking socket launched.
    ready.get_future().get();
    socket.launch();
  }

  void TearDown() override {
    keep_serving = false;
    // A test may already have joined the thread itself, and joining twice throws. Leaving it
    // joinable would end the process when the std::thread is destroyed.
    if (thread.joinable()) thread.join();
    socket.close();
  }

  // Sends raw bytes and returns the address the thread answered with.
  mx_WS_base* ask_raw(const void* data, std::size_t size) {
    EXPECT_EQ(zmq_send(socket.get(), data, size, 0), static_cast<int>(size));
    // Address 1 is neither null nor a real object, so a null result shows that the reply really
    // overwrote it.
    mx_WS_base* answer = reinterpret_cast<mx_WS_base*>(1);
    char buffer[16];
    EXPECT_EQ(zmq_recv(socket.get(), buffer, sizeof buffer, 0), 8);
    // The bytes are copied out because a char buffer need not be aligned for a pointer.
    std::memcpy(&answer, buffer, sizeof answer);
    return answer;
  }

  bool token_valid(const px_token& token) {
    // A failed exchange and a refused token both come out as false, while true needs an answer
    // that says valid.
    auto verdict = work_session::verify_token(socket.get(), token);
    return verdict && verdict->valid;
  }

  // Lines come out as level, bar, text, for example "error|UNKNOWN ...". Members are destroyed in
  // reverse order, so the capture outlives the context and the socket, and the socket goes before
  // the context, whose termination would wait for open sockets.
  log_capture log{"%l|%v"};
  px_zmqCtx ctx;
  std::atomic<bool> keep_serving{true};
  std::atomic<std::int64_t> session_now{1'000'000};
  std::atomic<px_uploadSessionManager::clock::duration> lease_now{std::chrono::hours(1)};
  std::promise<void> ready;
  std::thread thread;
  px_zmqReqSocket socket{ctx.get(), px_str::session_addr, ""};
};

TEST_F(SessionThreadTest, SessionsThroughTheExchange) {
  auto first = work_session::log_in(socket.get(), 1, "alice", 8);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tenant_id, 1u);
  EXPECT_EQ(first->user_name, "alice");
  EXPECT_EQ(first->token.sessionId, 1u);
  EXPECT_EQ(first->token.role, 8);
  EXPECT_TRUE(token_valid(first->token));

  auto name = work_session::get_user_name(socket.get(), first->token);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->user_name, "alice");

  auto second = work_session::log_in(socket.get(), 1, "alice", 8);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->token.sessionId, first->token.sessionId);
  EXPECT_FALSE(token_valid(first->token));
  EXPECT_TRUE(token_valid(second->token));

  // Exactly the 900-second lifetime, so the renewed token has just expired. The login that follows
  // has to work on an expired session.
  session_now += 900;
  EXPECT_FALSE(token_valid(second->token));

  auto third = work_session::log_in(socket.get(), 1, "alice", 8);
  ASSERT_TRUE(third);
  auto ended = work_session::log_out(socket.get(), third->token.sessionId);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->result);
  EXPECT_FALSE(token_valid(third->token));
  // An id that has no session is still answered: the pointer is set and `result` is false. A null
  // pointer is kept for an exchange that failed.
  auto unknown = work_session::log_out(socket.get(), 77);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->result);
}

TEST_F(SessionThreadTest, LeasesThroughTheExchange) {
  const px_BLAKE2bHash file = digest(7);
  auto granted = work_session::request_lease(socket.get(), "alice", file, 1, 3000);
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->result, px_lease_getting_result::LEASE_GRANTED);
  EXPECT_EQ(granted->user_name, "alice");
  EXPECT_EQ(granted->file_hash, file);
  EXPECT_EQ(granted->tenant_id, 1u);
  // 3,000 bytes in chunks of 1,024 are 1,024 + 1,024 + 952, so the count rounds up to 3.
  EXPECT_EQ(granted->chunk_count, 3);
  EXPECT_EQ(granted->chunk_size, 1024);

  auto in_use = work_session::request_lease(socket.get(), "bob", file, 1, 3000);
  ASSERT_TRUE(in_use);
  EXPECT_EQ(in_use->result, px_lease_getting_result::LEASE_IN_USE);
  // A refused second user is still told the chunk plan of the running upload.
  EXPECT_EQ(in_use->chunk_count, 3);

  // Another user's chunks and look-ups find no lease; a look-up that finds
  // nothing is an answer, not a failure, and logs nothing.
  const std::size_t logged = log.lines().size();
  EXPECT_FALSE(work_session::get_existing_lease(socket.get(), "bob", file, 1));
  EXPECT_FALSE(work_session::get_existing_lease(socket.get(), "alice", digest(9), 1));
  EXPECT_EQ(log.lines().size(), logged);
  auto refused = work_session::chunk_received(socket.get(), "bob", file, 1, 0);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result, px_chunk_result::CHUNK_NO_LEASE);
  EXPECT_TRUE(refused->held_by_another);
  // Apart from the flag, the refusal carries no progress and no sizes of alice's upload.
  EXPECT_TRUE(refused->received_chunks.none());
  EXPECT_EQ(refused->file_size, 0);
  EXPECT_EQ(refused->chunk_count, 0);
  EXPECT_EQ(refused->chunk_size, 0);

  // Chunk 2, the last of the three, is reported first; indexes count from 0 and chunks may arrive
  // in any order.
  auto chunk = work_session::chunk_received(socket.get(), "alice", file, 1, 2);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->result, px_chunk_result::CHUNK_MORE_NEEDED);
  EXPECT_EQ(chunk->file_size, 3000);
  EXPECT_TRUE(chunk->received_chunks.check(2));

  auto existing = work_session::get_existing_lease(socket.get(), "alice", file, 1);
  ASSERT_TRUE(existing);
  EXPECT_EQ(existing->file_hash, file);
  EXPECT_EQ(existing->received_chunks.count(), 1);
  EXPECT_EQ(existing->chunk_count, 3);
  EXPECT_EQ(existing->file_size, 3000);

  // Too large for the tenant: no lease, reported as unavailable.
  auto too_large = work_session::request_lease(socket.get(), "alice", digest(8), 1, 1024 * 1024 + 1);
  ASSERT_TRUE(too_large);
  EXPECT_EQ(too_large->result, px_lease_getting_result::LEASE_UNAVAILABLE);
  // The request is one byte over the 1,048,576 allowed, and without a lease there is no plan, so
  // the count is 0.
  EXPECT_EQ(too_large->chunk_count, 0);

  // Bob tries first, while the lease still exists, so his false comes from not being the owner.
  // Alice's drop right after shows that his attempt left it in place.
  auto dropped_by_other = work_session::drop_lease(socket.get(), "bob", file, 1);
  ASSERT_TRUE(dropped_by_other);
  EXPECT_FALSE(dropped_by_other->result);
  auto dropped = work_session::drop_lease(socket.get(), "alice", file, 1);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->result);
  EXPECT_FALSE(work_session::get_existing_lease(socket.get(), "alice", file, 1));
  auto vanished = work_session::chunk_received(socket.get(), "alice", file, 1, 0);
  ASSERT_TRUE(vanished);
  EXPECT_EQ(vanished->result, px_chunk_result::CHUNK_NO_LEASE);
  // The verdict is the same as bob's earlier one, but now nobody holds the file, and this flag is
  // what tells the two cases apart.
  EXPECT_FALSE(vanished->held_by_another);
}

TEST_F(SessionThreadTest, CleaningListNamesIdleUploads) {
  ASSERT_TRUE(work_session::request_lease(socket.get(), "alice", digest(1), 1, 3000));
  // 100 bytes fit in one chunk, so chunk 0 alone completes this upload. The one in tenant 1 stays
  // without any chunk.
  ASSERT_TRUE(work_session::request_lease(socket.get(), "alice", digest(2), 2, 100));
  auto complete = work_session::chunk_received(socket.get(), "alice", digest(2), 2, 0);
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->result, px_chunk_result::CHUNK_ALL_RECEIVED);

  auto early = work_session::get_cleaning_list(socket.get());
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->cleaning_list.empty());

  // std::atomic of a duration has no +=, so the value is loaded and stored back. No update can be
  // lost, because the test thread is the only writer.
  lease_now = lease_now.load() + 31s;
  auto late = work_session::get_cleaning_list(socket.get());
  ASSERT_TRUE(late);
  // Both uploads have been idle for the same 31 seconds, yet only the unfinished one is named; a
  // complete upload is not offered for cleaning.
  ASSERT_EQ(late->cleaning_list.size(), 1u);
  EXPECT_EQ(late->cleaning_list[0].first, 1u);
  EXPECT_EQ(late->cleaning_list[0].second, digest(1));
  // Once named for cleaning, the upload no longer has a lease, so its owner cannot carry on with
  // it.
  EXPECT_FALSE(work_session::get_existing_lease(socket.get(), "alice", digest(1), 1));
}

// One question per upload chunk: the caller's lease, the chunk checked
// against its plan, and the mark, answered as one verdict.
TEST_F(SessionThreadTest, UploadChunkIsOneQuestion) {
  // 2,500 bytes in chunks of 1,024: lengths 1024, 1024, 452.
  ASSERT_EQ(work_session::request_lease(socket.get(), "alice", digest(7), 1, 2500)->result,
            px_lease_getting_result::LEASE_GRANTED);
  struct step {
    const char* user;
    std::int32_t index;
    std::int64_t length;
    bool digest_matches;
    px_chunk_verdict verdict;
    std::size_t marked;  // chunks marked after the step
  };
  using v = px_chunk_verdict;
  // The steps share one lease, so their order matters. The five refusals come first and leave
  // nothing marked. Valid indexes are 0 to 2, so 3 and -1 fall outside the plan, and chunk 2 must
  // hold 2500 - 2048 = 452 bytes, which makes 1,024 wrong there. Then 0, 2 and 1 bring the marks
  // to 3, and repeating chunk 1 reports completion without marking more.
  const step steps[] = {
      {"alice", 0, 1024, false, v::digest_mismatch, 0}, {"alice", 3, 452, true, v::outside_plan, 0},
      {"alice", -1, 1024, true, v::outside_plan, 0},    {"alice", 2, 1024, true, v::wrong_length, 0},
      {"bob", 0, 1024, true, v::no_lease, 0},           {"alice", 0, 1024, true, v::more_needed, 1},
      {"alice", 2, 452, true, v::more_needed, 2},       {"alice", 1, 1024, true, v::all_received, 3},
      {"alice", 1, 1024, true, v::already_complete, 3},
  };
  std::shared_ptr<px_upload_assembly> assembly;
  for (const step& c : steps) {
    auto answer =
        work_session::upload_chunk(socket.get(), c.user, digest(7), 1, c.index, c.length, c.digest_matches);
    ASSERT_TRUE(answer) << c.index;
    EXPECT_EQ(answer->verdict, c.verdict) << c.user << " " << c.index;
    if (c.verdict == v::no_lease) {
      EXPECT_TRUE(answer->held_by_another);
      EXPECT_FALSE(answer->assembly);
      // An answer without a lease has no plan or assembly, so the checks below do not apply to it.
      continue;
    }
    EXPECT_EQ(answer->received_chunks.count(), c.marked) << c.index;
    EXPECT_EQ(answer->chunk_count, 3);
    EXPECT_EQ(answer->chunk_size, 1024);
    EXPECT_EQ(answer->file_size, 2500);
    ASSERT_TRUE(answer->assembly);
    // The first assembly handed out is kept, and later answers, refusals for bad chunks included,
    // must point to the same object.
    if (!assembly) assembly = answer->assembly;
    EXPECT_EQ(answer->assembly, assembly) << "one assembly per lease";
  }
  // Content nobody leased.
  auto none = work_session::upload_chunk(socket.get(), "alice", digest(8), 1, 0, 10, true);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->verdict, px_chunk_verdict::no_lease);
  EXPECT_FALSE(none->held_by_another);
}

TEST_F(SessionThreadTest, EachBadMessageIsAnsweredOnceWithNull) {
  // This session lives through all the bad messages; checking its token afterwards shows that the
  // thread still serves and has kept its state.
  auto session = work_session::log_in(socket.get(), 1, "alice", 8);
  ASSERT_TRUE(session);

  struct bad_record {
    std::uint32_t code;
    std::string logged;  // empty: answered without a log line
  };
  // The records are plain base objects carrying nothing but a code. A code that has a name is
  // logged by name, the others by number. 4000000000 does not fit in a signed 32-bit integer, so
  // it also shows that the number is printed unsigned.
  const bad_record cases[] = {
      {1, "error|UNEXPECTED px_inproc_code::P_REQUEST_LEASE"},
      {3, "error|UNKNOWN px_inproc_code::P_GET_EXISTING_LEASE"},
      {5, "error|UNKNOWN px_inproc_code::P_CHUNK_RECEIVED"},
      {7, "error|UNKNOWN px_inproc_code::P_GET_CLEANING_LIST"},
      {9, "error|UNKNOWN px_inproc_code::P_LOG_IN"},
      {11, "error|UNKNOWN px_inproc_code::P_LOG_OUT"},
      {13, "error|UNKNOWN px_inproc_code::P_VERIFY_TOKEN"},
      {15, "error|UNKNOWN px_inproc_code::P_REQUEST_USERNAME"},
      {16, "error|UNKNOWN px_inproc_code=16"},
      {17, "error|UNKNOWN px_inproc_code=17"},
      {18, "error|UNKNOWN px_inproc_code=18"},
      {65, "error|UNKNOWN px_inproc_code::P_DROP_LEASE"},
      {67, "error|UNKNOWN px_inproc_code::P_ADMIT_SESSION"},
      {68, "error|UNKNOWN px_inproc_code=68"},
      {81, "error|UNKNOWN px_inproc_code::P_UPLOAD_CHUNK"},
      {4000000000u, "error|UNKNOWN px_inproc_code=4000000000"},
  };
  for (const bad_record& c : cases) {
    const std::size_t before = log.lines().size();
    const mx_WS_base* record = new mx_WS_base(static_cast<px_inproc_code>(c.code));
    // What is sent is the pointer itself, hence the address of `record`. The object is handed over
    // with it, and the test does not delete it.
    EXPECT_EQ(ask_raw(&record, sizeof record), nullptr) << c.code;
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), before + 1) << c.code;
    EXPECT_EQ(lines.back(), c.logged + "\n");
    EXPECT_TRUE(token_valid(session->token)) << "served after code " << c.code;
  }

  // From here the messages hold no usable address: a null pointer, then 4, 0 and 9 bytes. Nine is
  // one too many, so the length has to match exactly rather than be at least 8. These are answered
  // with null and, unlike the bad codes, leave no log line.
  const std::size_t before = log.lines().size();
  const mx_WS_base* null_record = nullptr;
  EXPECT_EQ(ask_raw(&null_record, sizeof null_record), nullptr);
  const char four[4] = {1, 2, 3, 4};
  EXPECT_EQ(ask_raw(four, sizeof four), nullptr);
  EXPECT_EQ(ask_raw("", 0), nullptr);
  const char nine[9] = {};
  EXPECT_EQ(ask_raw(nine, sizeof nine), nullptr);
  EXPECT_EQ(log.lines().size(), before);
  EXPECT_TRUE(token_valid(session->token));

  // A lease look-up that names no owner finds nothing.
  const mx_WS_base* plain = new mx_WS_get_existing_lease();
  EXPECT_EQ(ask_raw(&plain, sizeof plain), nullptr);
}

TEST_F(SessionThreadTest, StopsWithinTheReceiveTimeoutAndLogsItsExit) {
  const auto start = std::chrono::steady_clock::now();
  keep_serving = false;
  // The thread looks at the flag again only when its receive returns, so leaving can take up to
  // one receive timeout. Joining first also ensures that the exit line has been written before the
  // log is counted.
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(log.count("warning|6f2b4cb8_8e84_4633_809a_3d3c6b4168a1:session thread exiting"), 1);
}

// A stand-in for the session thread that answers with whatever it is told.
class FakeSessionThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 300 ms keeps the test in which no reply comes short.
    const int timeout = 300;
    zmq_setsockopt(asker.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    rep.launch();
    asker.launch();
  }

  // Receives the next request and answers with `reply` (raw bytes).
  std::unique_ptr<mx_WS_base> answer_with(const void* reply, std::size_t size) {
    char buffer[8];
    EXPECT_EQ(zmq_recv(rep.get(), buffer, sizeof buffer, 0), 8);
    mx_WS_base* request = nullptr;
    std::memcpy(&request, buffer, sizeof request);
    zmq_send(rep.get(), reply, size, 0);
    // Whoever receives a request owns it, so the caller either keeps this pointer or lets the
    // request be freed at once.
    return std::unique_ptr<mx_WS_base>(request);
  }

  log_capture log{"%l|%v"};
  px_zmqCtx ctx;
  px_zmqRepSocket rep{ctx.get(), "inproc://fake-session-thread", false, ""};
  px_zmqReqSocket asker{ctx.get(), "inproc://fake-session-thread", ""};
};

TEST_F(FakeSessionThreadTest, WrongKindOfReplyIsLoggedAndNull) {
  std::unique_ptr<mx_WS_base> request;
  // verify_token blocks until it is answered, so the reply has to come from another thread.
  // `request` is written there and read only after the join, which keeps the two from racing.
  std::thread peer([&] {
    const mx_WS_base* wrong = new mx_SW_log_out();
    request = answer_with(&wrong, sizeof wrong);
  });
  auto verdict = work_session::verify_token(asker.get(), px_token{});
  peer.join();
  EXPECT_FALSE(verdict);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->code, px_inproc_code::P_VERIFY_TOKEN);
  EXPECT_EQ(log.count("critical|a852fe39_97cd_4489_9bd3_f1195d00e567:Data type mismatch"), 1);
}

TEST_F(FakeSessionThreadTest, ReplyOfWrongLengthIsNull) {
  // Three bytes cannot be an address, so the reply has to be refused by its length before anything
  // is read through it.
  std::thread peer([&] { answer_with("abc", 3); });
  EXPECT_FALSE(work_session::get_cleaning_list(asker.get()));
  peer.join();
  EXPECT_EQ(log.count("critical|6af57c0d_0c52_4be2_90bb_48e1ac688f70:Message length mismatch"), 1);
}

TEST_F(FakeSessionThreadTest, ReceiveTimeoutIsNull) {
  EXPECT_FALSE(work_session::get_cleaning_list(asker.get()));
  EXPECT_EQ(log.count("critical|1c5d203a_f903_4e65_a59e_feca82422936:Message receive timeout"), 1);
  // The late question still belongs to whoever receives it.
  const mx_WS_base* none = nullptr;
  // The question is still queued after the asker gave up. Receiving it here wraps it in a
  // unique_ptr that is dropped at once, which frees the request.
  answer_with(&none, sizeof none);
}

}  // namespace
