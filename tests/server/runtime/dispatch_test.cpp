// The worker's dispatch: its own answers (ping, unknown operation,
// stop-worker) and the guarantee of exactly one reply per request, with a real
// session thread behind the worker's session socket.
#include <gtest/gtest.h>
#include <zmq.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "server/core/px_bufferPool.h"
#include "server/core/px_token.h"
#include "server/protocol/px_execute_info.h"
#include "server/protocol/px_send_msg.h"
#include "server/runtime/px_work_account.h"
#include "server/runtime/px_work_entry.h"
#include "server/runtime/px_work_session.h"
#include "server/runtime/px_work_version.h"
#include "tests/server/runtime/log_capture.h"
#include "tests/support/handler_harness.h"

namespace {

using quorvex_test::pack;
using work_entry::px_dispatch_result;

// The runtime's own handler rows, as the server's table holds them.
std::span<const px_handler_entry> runtimeRows() {
  // Built once and kept for the whole run, so the returned span stays valid after the call.
  static const std::vector<px_handler_entry> rows = [] {
    std::vector<px_handler_entry> joined;
    for (auto group : {work_acount::handlerRows(), work_client::handlerRows()})
      joined.insert(joined.end(), group.begin(), group.end());
    std::sort(joined.begin(), joined.end(),
              [](const px_handler_entry& a, const px_handler_entry& b) { return a.op < b.op; });
    return joined;
  }();
  return rows;
}

// A worker's sockets and pool on an in-process pair, with the session thread
// running behind session_addr.
class DispatchTest : public ::testing::Test {
 protected:
  // Two workers are counted as serving, so one stop request can succeed and the next one meets the
  // last-worker rule.
  void SetUp() override {
    workers_.join();
    workers_.join();
  }

  // The pointers lead into the fixture, so repeated calls hand dispatch the same sockets and
  // pools.
  px_worker context() { return {sockets_.session(), sockets_.rep(), &pool_, nullptr, &file_pool_}; }

  // Sends header from the client side, lets the worker receive and dispatch
  // it, and returns every reply frame.
  std::vector<std::string> exchange(const std::string& header, std::span<const px_handler_entry> table = {},
                                    px_dispatch_result* result = nullptr) {
    zmq_send(sockets_.req(), header.data(), header.size(), 0);
    EXPECT_TRUE(pool_.recvMsg(sockets_.rep()));
    // An empty table stands for the runtime's own rows. The table is passed on each call, so
    // exchange does not depend on what installOperationTable has stored.
    const auto r = work_entry::dispatch(context(), workers_, table.empty() ? runtimeRows() : table);
    if (result != nullptr) *result = r;
    // A REP socket must answer one request before it can receive another, so a handler that left
    // it waiting would also break the next exchange on this fixture.
    EXPECT_FALSE(px_awaitsReply(sockets_.rep())) << "request left unanswered";
    return sockets_.replies();
  }

  static mx_executeInfo status(const std::string& frame) { return quorvex_test::status_of(frame); }
  static mx_executeInfo expected(std::uint64_t op, std::uint64_t code, const std::string& text) {
    mx_executeInfo info;
    info.request_op = static_cast<px_operation_type>(op);
    info.code = code;
    info.message = text;
    return info;
  }

  // Logs in through the session socket, so the token is one the running session thread has issued.
  // A failed login is recorded with EXPECT and yields a default token, because gtest's fatal
  // assertions cannot be used in a function that returns a value.
  px_token login(std::int64_t role) {
    auto reply = work_session::log_in(sockets_.session(), 1, role == 2 ? "admin" : "engineer", role);
    EXPECT_TRUE(reply);
    return reply ? reply->token : px_token{};
  }

  // Declared first and therefore destroyed last, after the pools and the census.
  quorvex_test::worker_sockets sockets_{"inproc://dispatch_test"};
  px_bufferPool pool_;
  px_fileSendBufferPool file_pool_;
  work_entry::px_worker_census workers_;
};

TEST_F(DispatchTest, PingIsAnsweredWithoutToken) {
  const auto frames = exchange(pack(10000000u));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(status(frames[0]), expected(10000000, 1, "The server is running"));
}

TEST_F(DispatchTest, CodesWithoutHandlerAreUnknownOperations) {
  // The first four are not usable codes: 0xC1 is a byte MessagePack never uses, then come an empty
  // frame, a header packed from no values, and 0xA3, which starts a three-byte string. The rest
  // are integers without a row in runtimeRows.
  const std::vector<std::string> headers = {std::string("\xc1", 1),
                                            "",
                                            pack(),
                                            std::string("\xa3"
                                                        "abc",
                                                        4),
                                            pack(-5),
                                            pack(0u),
                                            pack(100u),
                                            pack(401u),
                                            pack(505u),
                                            pack(1340u),
                                            pack(2000u),
                                            pack(50000u),
                                            pack(4001u)};
  for (const std::string& header : headers) {
    const auto frames = exchange(header);
    ASSERT_EQ(frames.size(), 1u);
    // The status carries operation 0 and code 0 in every case and does not echo the requested
    // number, even where the header held one, such as 401.
    EXPECT_EQ(status(frames[0]), expected(0, 0, "UNKNOWN OPERATION"));
  }
}

TEST_F(DispatchTest, InstalledTableIsSortedAndFindsItsRows) {
  // runtimeRows is ascending, so its reverse is an input that installOperationTable really has to
  // sort.
  std::vector<px_handler_entry> unsorted(runtimeRows().rbegin(), runtimeRows().rend());
  work_entry::installOperationTable(unsorted);
  const auto table = work_entry::operationTable();
  EXPECT_TRUE(
      std::is_sorted(table.begin(), table.end(),
                     [](const px_handler_entry& a, const px_handler_entry& b) { return a.op < b.op; }));
  for (std::uint64_t op : {400u, 410u, 420u, 4000u, 4005u})
    EXPECT_NE(work_entry::findHandler(op), nullptr) << op;
  // 300 and 10000000 are answered by dispatch itself and so have no row; 401 and 4001 lie right
  // beside existing rows, which shows that only an exact match counts.
  for (std::uint64_t op : {0u, 300u, 10000000u, 401u, 4001u})
    EXPECT_EQ(work_entry::findHandler(op), nullptr) << op;
}

// Throws before anything is sent, so the only reply can come from dispatch.
void throwingHandler(void*, void*, px_bufferPool*, const px_tenantConfig*) {
  throw std::runtime_error("boom");
}
// Replies first and throws afterwards: the client must get this reply and no failure status on top
// of it.
void throwingAfterReply(void*, void* socket, px_bufferPool* pool, const px_tenantConfig*) {
  mx_executeInfo info;
  info.request_op = static_cast<px_operation_type>(600);
  info.code = 1;
  info.message = "done";
  pool->sendMsg(socket, info, 0);
  throw std::logic_error("after the reply");
}
void silentHandler(void*, void*, px_bufferPool*, const px_tenantConfig*) {}
// Has three parameters where the others have four, and a handler row accepts both forms. The
// thrown int is no std::exception, so there is no text to log.
void throwingNonStd(void*, void*, px_bufferPool*) { throw 42; }

TEST_F(DispatchTest, EveryRequestGetsOneReplyWhateverTheHandlerDoes) {
  const px_handler_entry table[] = {
      {600, &throwingAfterReply}, {610, &throwingHandler}, {620, &silentHandler}, {630, &throwingNonStd}};
  const auto failure = [](std::uint64_t op) {
    return expected(op, 11, "The server failed to process the request");
  };
  // Has to exist before the first exchange, since the log lines counted below are written while
  // the handlers run.
  const quorvex_test::log_capture logs;
  EXPECT_EQ(status(exchange(pack(610u), table).at(0)), failure(610));
  EXPECT_EQ(status(exchange(pack(620u), table).at(0)), failure(620));
  EXPECT_EQ(status(exchange(pack(630u), table).at(0)), failure(630));
  const auto replied = exchange(pack(600u), table);
  ASSERT_EQ(replied.size(), 1u);
  EXPECT_EQ(status(replied[0]), expected(600, 1, "done"));
  // A handler that throws past its frame is logged with its operation and, when
  // it has one, the exception's text.
  EXPECT_EQ(logs.count("C 9d3e5b27_6f10_4c8a_a2e4_7b05c1d9f368:Handler of operation 610 failed: boom"), 1);
  EXPECT_EQ(logs.count("C 9d3e5b27_6f10_4c8a_a2e4_7b05c1d9f368:Handler of operation 630 failed"), 1);
  EXPECT_EQ(
      logs.count("C 9d3e5b27_6f10_4c8a_a2e4_7b05c1d9f368:Handler of operation 600 failed: after the reply"),
      1);
  // The worker goes on serving.
  EXPECT_EQ(status(exchange(pack(10000000u), table).at(0)), expected(10000000, 1, "The server is running"));
}

TEST_F(DispatchTest, VersionProbeAnswersTwoRawFrames) {
  // 0x91 opens an array of one element and CD 0F A5 is 4005. The answer is two plain text frames,
  // not a MessagePack status.
  const auto frames = exchange(std::string("\x91\xcd\x0f\xa5", 4));
  EXPECT_EQ(frames, (std::vector<std::string>{"version", "26.10.2"}));
}

TEST_F(DispatchTest, StopWorkerNeedsAValidAdministratorToken) {
  const px_token engineer = login(8);
  const px_token admin = login(2);
  // Equal to the administrator's token except for the session id, so a refusal shows that the role
  // alone is not enough.
  px_token forged = admin;
  forged.sessionId += 1;
  px_dispatch_result result;
  // No token, a valid token of another role and an altered token all get the same code 8, and the
  // worker count stays at 2.
  for (const std::string& header : {pack(300u), pack(300u, engineer), pack(300u, forged)}) {
    EXPECT_EQ(status(exchange(header, {}, &result).at(0)), expected(300, 8, "incorrect token"));
    EXPECT_EQ(result, px_dispatch_result::served);
  }
  EXPECT_EQ(workers_.serving(), 2);

  EXPECT_EQ(status(exchange(pack(300u, admin), {}, &result).at(0)),
            expected(300, 1, "The worker thread exiting"));
  // stop_worker is reported only when the census let the worker go, which takes the count from 2
  // to 1.
  EXPECT_EQ(result, px_dispatch_result::stop_worker);
  EXPECT_EQ(workers_.serving(), 1);

  // The last serving worker stays.
  EXPECT_EQ(status(exchange(pack(300u, admin), {}, &result).at(0)),
            expected(300, 2, "The last worker thread keeps serving"));
  EXPECT_EQ(result, px_dispatch_result::served);
  EXPECT_EQ(workers_.serving(), 1);
}

TEST_F(DispatchTest, ClientVersionAnswersOnlyAnAcceptedToken) {
  EXPECT_EQ(status(exchange(pack(4000u)).at(0)), expected(4000, 8, "incorrect token"));
  const auto frames = exchange(pack(4000u, login(8)));
  // 0x94 opens an array of four: 0x0FA1 is the reply code 4001, followed by 26, 10 and 2, the same
  // numbers the version probe sends as text.
  EXPECT_EQ(frames.at(0), std::string("\x94\xcd\x0f\xa1\x1a\x0a\x02", 7));
}

TEST(WorkerCensus, NeverLetsTheLastWorkerLeave) {
  work_entry::px_worker_census census;
  // With nobody serving there is nothing to leave, so the count cannot drop below zero.
  EXPECT_FALSE(census.tryLeave());
  census.join();
  census.join();
  census.join();
  EXPECT_TRUE(census.tryLeave());
  EXPECT_TRUE(census.tryLeave());
  // Three joins and two departures leave one worker, and that one is refused.
  EXPECT_FALSE(census.tryLeave());
  EXPECT_EQ(census.serving(), 1);
}

}  // namespace
