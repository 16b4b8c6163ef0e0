// The request frame: refusals before the body, exactly one reply whatever the
// body does, the idle connection after it, and the sites' log lines.
#include "server/runtime/px_request_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/px_zmqCtx.h"
#include "common/px_zmqSocket.h"
#include "server/runtime/px_session_worker.h"
#include "server/runtime/px_work_session.h"

#include "server/core/pgBind.h"
#include "server/core/px_transaction.h"
#include "server/protocol/px_message_shapes.h"
#include "tests/support/handler_harness.h"

namespace {

using quorvex_test::pack;
using quorvex_test::status;

// A request of an operation code the catalogue does not name, [op, token].
constexpr auto k_op = static_cast<px_operation_type>(9990);
using probe_request = mx_token_request<k_op>;

// What the last body saw; reset by each test.
struct body_trace {
  int runs = 0;
  std::string account;
  bool had_connection = false;
};
body_trace g_trace;

// The first text goes to the log, the second to the client as the status text.
constexpr px_site k_probe_no_connection{"aaaaaaaa_0000_4000_8000_000000000001:no connection for the probe",
                                        "aaaaaaaa_0000_4000_8000_000000000002:Failed to query the probe"};

// The options are template parameters so that each combination is a plain function whose address
// fits the handler field of a frame_case.
template <px_right Right, bool Account>
void probe(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  static constexpr px_frame_options options{
      .right = Right, .account = Account, .no_connection = &k_probe_no_connection};
  px_serve<probe_request>({s, r, p, c}, options, [](auto& call) {
    ++g_trace.runs;
    g_trace.account = call.account;
    g_trace.had_connection = call.conn != nullptr;
    call.status(px_result_code::SUCCESS, "ran");
  });
}

// The probe's three outcomes.
const mx_executeInfo refused = status(9990, 8, "incorrect token");
const mx_executeInfo no_right = status(9990, 2, "You have no right to perform this operation");
const mx_executeInfo ran = status(9990, 1, "ran");

// One request and the answer it must get; the body runs only when `ran` is expected.
struct frame_case {
  const char* name;
  px_any_handler handler;
  std::string header;
  mx_executeInfo expected;
};

// Holds the harness that logs users in, calls a handler with a packed request and keeps the log
// lines. Each test starts with a clear trace.
class RequestFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEX_REQUIRE_DATABASE(h_.database());
    g_trace = {};
  }
  // Besides the answer, checks that the body ran once for an accepted request and not at all for a
  // refused one. The expected answer alone decides which: a case equal to `ran` wants a count of
  // 1, the others want 0.
  void expectAnswers(const std::vector<frame_case>& cases, const mx_executeInfo& ran) {
    for (const frame_case& c : cases) {
      // Cleared for each case, otherwise the count of an earlier accepted request would carry
      // over.
      g_trace = {};
      EXPECT_EQ(h_.callStatus(c.handler, c.header), c.expected) << c.name;
      EXPECT_EQ(g_trace.runs, c.expected == ran ? 1 : 0) << c.name;
    }
  }
  quorvex_test::handler_harness h_;
};

// The number given at login is the role: 2 administrator, 8 engineer, 4 visitor. The table walks
// each right across the roles around its border: a visitor passes `none` but not `change`, an
// engineer passes `change` but not `administer`, an administrator passes both.
TEST_F(RequestFrame, RefusalsComeBeforeTheBody) {
  const px_token admin = h_.login("admin", 2);
  const px_token engineer = h_.login("for_test_1", 8);
  const px_token visitor = h_.login("for_test_2", 4);
  px_token forged = admin;
  // Flips one bit of the random part and leaves the rest as issued, so the refusal must come from
  // comparing the token and not from its shape.
  forged.random[0] ^= 1;
  const std::vector<frame_case> cases = {
      {"no token", &probe<px_right::none, false>, pack(9990u), refused},
      {"token not decodable", &probe<px_right::none, false>, pack(9990u, "not a token"), refused},
      {"not an array", &probe<px_right::none, false>, std::string("\xc1", 1), refused},
      {"forged token", &probe<px_right::none, false>, pack(9990u, forged), refused},
      {"visitor reads", &probe<px_right::none, false>, pack(9990u, visitor), ran},
      {"visitor changes", &probe<px_right::change, false>, pack(9990u, visitor), no_right},
      {"engineer changes", &probe<px_right::change, false>, pack(9990u, engineer), ran},
      {"administrator changes", &probe<px_right::change, false>, pack(9990u, admin), ran},
      {"engineer deletes", &probe<px_right::administer, false>, pack(9990u, engineer), no_right},
      {"administrator deletes", &probe<px_right::administer, false>, pack(9990u, admin), ran},
  };
  expectAnswers(cases, ran);
}

TEST_F(RequestFrame, BodyGetsTheSessionsAccountAndTheTenantsConnection) {
  const px_token engineer = h_.login("for_test_3", 8);
  EXPECT_EQ(h_.callStatus(&probe<px_right::none, true>, pack(9990u, engineer)), ran);
  EXPECT_EQ(g_trace.account, "for_test_3");
  EXPECT_TRUE(g_trace.had_connection);

  // A tenant without a connection: the options' site, nothing runs.
  const px_token stranger = h_.login("for_test_3", 8, 99);
  // The token of tenant 99 is valid, so the request gets past the token check and stops at the
  // connection, with code 11 and the site's second text.
  EXPECT_EQ(h_.callStatus(&probe<px_right::none, false>, pack(9990u, stranger)),
            status(9990, 11, "aaaaaaaa_0000_4000_8000_000000000002:Failed to query the probe"));
  // Still the 1 from the engineer's request, since the trace is not cleared between the two calls.
  EXPECT_EQ(g_trace.runs, 1);
  // The line names this file because the site is defined here, although the frame is what logs it.
  EXPECT_EQ(h_.logLines("C [request_frame_test.cpp:").size(), 1u) << h_.logs().text();
}

// A session thread of its own that counts the questions it is asked.
class counting_session_thread {
 public:
  // Both sockets are opened before the thread starts. From then on rep_ belongs to that thread
  // until it is joined, as a ZeroMQ socket must not be used by two threads at once.
  counting_session_thread() {
    rep_.launch();
    asker_.launch();
    thread_ = std::thread([this] { serve(); });
  }
  // The flag has to be cleared before the join, or serve() would not return. The join in turn must
  // come before the members are destroyed, because the thread uses the sockets and counters.
  ~counting_session_thread() {
    running_ = false;
    thread_.join();
  }
  void* asker() const { return asker_.get(); }
  int questions() const { return questions_.load(); }
  void resetCount() { questions_ = 0; }

 private:
  // The lease and session tables are locals of this function, so only this thread touches them;
  // others reach them by sending a question to rep_.
  void serve() {
    px_uploadSessionManager leases{px_upload_size_tables{}};
    px_session_manager sessions;
    while (running_) {
      // The 20 ms timeout bounds how long the loop sleeps before it looks at running_ again, so
      // destruction does not hang when no question comes.
      zmq_pollitem_t item{rep_.get(), 0, ZMQ_POLLIN, 0};
      if (zmq_poll(&item, 1, 20) <= 0) continue;
      // The message is the address of a request object, not its bytes. Sender and receiver must
      // therefore share the process, and anything that is not exactly one pointer long is skipped.
      mx_WS_base* address = nullptr;
      if (zmq_recv(rep_.get(), &address, sizeof address, 0) != sizeof address) continue;
      // Counted before the answer goes out, so a caller that has its answer already finds its
      // question in the count.
      ++questions_;
      // The receiver owns the request from here on and frees it at the end of the round, after
      // dispatch has used it.
      const std::unique_ptr<mx_WS_base> request(address);
      session_holder::dispatch(rep_.get(), leases, sessions, request.get());
    }
  }

  // Declared ahead of the sockets, so it is destroyed after them; a context cannot finish
  // terminating while a socket is open.
  px_zmqCtx ctx_;
  px_zmqRepSocket rep_{ctx_.get(), "inproc://counting-session-thread", false, ""};
  px_zmqReqSocket asker_{ctx_.get(), "inproc://counting-session-thread", ""};
  std::atomic<bool> running_{true};
  std::atomic<int> questions_{0};
  std::thread thread_;
};
// Handlers are plain functions and cannot capture the thread object, so the test publishes it here
// and clears it when done.
counting_session_thread* g_counting = nullptr;

// probe(), asking the counting session thread instead of the harness's.
template <px_right Right, bool Account>
void countedProbe(void*, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  probe<Right, Account>(g_counting->asker(), r, p, c);
}

// Pins the cost of a request: token, right and account must all be settled by a single question to
// the session thread, whether the request is accepted or refused.
TEST_F(RequestFrame, EveryRequestAsksTheSessionThreadOnce) {
  counting_session_thread counting;
  g_counting = &counting;
  // Logs in through the counting thread, because a session made in the harness's own session
  // thread would be unknown here. A failed login gives an empty token.
  const auto login = [&](const char* name, std::int64_t role) {
    auto session = work_session::log_in(counting.asker(), 1, name, role);
    return session ? session->token : px_token{};
  };
  const px_token engineer = login("for_test_1", 8);
  const px_token visitor = login("for_test_2", 4);
  const px_token replaced = login("for_test_4", 8);
  const px_token current = login("for_test_4", 8);  // the first token of the session is refused now
  ASSERT_NE(replaced, current);
  struct asked_case {
    const char* name;
    px_any_handler handler;
    px_token token;
    mx_executeInfo expected;
    std::string account;  // what the body was given
  };
  const asked_case cases[] = {
      {"change with account", &countedProbe<px_right::change, true>, engineer, ran, "for_test_1"},
      {"read with account", &countedProbe<px_right::none, true>, visitor, ran, "for_test_2"},
      {"read without account", &countedProbe<px_right::none, false>, visitor, ran, ""},
      {"no right, account wanted", &countedProbe<px_right::change, true>, visitor, no_right, ""},
      {"replaced token, account wanted", &countedProbe<px_right::change, true>, replaced, refused, ""},
      {"current token of that session", &countedProbe<px_right::change, true>, current, ran, "for_test_4"},
  };
  for (const asked_case& c : cases) {
    SCOPED_TRACE(c.name);
    g_trace = {};
    // Drops the questions asked by the logins and by the case before, so that exactly 1 is
    // expected below.
    counting.resetCount();
    EXPECT_EQ(h_.callStatus(c.handler, pack(9990u, c.token)), c.expected);
    // Empty when the body did not run, and also when it ran without asking for the account.
    EXPECT_EQ(g_trace.account, c.account);
    EXPECT_EQ(counting.questions(), 1);
  }
  g_counting = nullptr;
}

// A request with a member after the token, [op, token, part_number], in a
// frame that wants it whole; the deletion-like probe has its own refusal text.
using numbered_request = mx_part_request<k_op>;
// The empty first text means that nothing is logged for this refusal. The code is given explicitly
// so that the client sees NO_RIGHT and not the code 11 that the other sites answer with.
constexpr px_site k_probe_no_right{
    {}, "aaaaaaaa_0000_4000_8000_000000000003:Not yours to delete", px_result_code::NO_RIGHT};

// OwnRefusal switches two things together: true asks for the administrator's right and refuses
// with the site above, false asks for the right to change and leaves the refusal text to the
// frame.
template <bool OwnRefusal>
void whole_probe(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  static constexpr px_frame_options options{.right = OwnRefusal ? px_right::administer : px_right::change,
                                            .no_right = OwnRefusal ? &k_probe_no_right : nullptr,
                                            .whole_request = true,
                                            .no_connection = &k_probe_no_connection};
  px_serve<numbered_request>({s, r, p, c}, options, [](auto& call) {
    ++g_trace.runs;
    call.status(px_result_code::SUCCESS, "ran");
  });
}

// Fixes the order of refusals for a request whose last member is bad: a bad token answers 8, a
// missing right answers 2, and only a caller who passes both learns that the request could not be
// decoded, code 0. A caller without the right thus gets the same answer for a good and a bad body.
TEST_F(RequestFrame, AHalfDecodedRequestIsRefusedAfterTheOtherRefusals) {
  const px_token admin = h_.login("admin", 2);
  const px_token engineer = h_.login("for_test_1", 8);
  const px_token visitor = h_.login("for_test_2", 4);
  const px_token stranger = h_.login("for_test_3", 2, 99);
  const auto ran = status(9990, 1, "ran");
  const auto undecoded = status(9990, 0, std::string(px_undecodedRequestText));
  const auto refused = status(9990, 8, "incorrect token");
  const auto no_right = status(9990, 2, "You have no right to perform this operation");
  const auto own_no_right = status(9990, 2, "aaaaaaaa_0000_4000_8000_000000000003:Not yours to delete");
  const auto no_connection =
      status(9990, 11, "aaaaaaaa_0000_4000_8000_000000000002:Failed to query the probe");
  // The string "42" stands where a number belongs, so decoding stops after the token. A missing
  // last member is different: the shorter array is accepted and the body runs.
  const std::vector<frame_case> cases = {
      {"whole", &whole_probe<false>, pack(9990u, engineer, 42), ran},
      {"last member undecodable", &whole_probe<false>, pack(9990u, engineer, "42"), undecoded},
      {"last member missing", &whole_probe<false>, pack(9990u, engineer), ran},
      {"token undecodable too", &whole_probe<false>, pack(9990u, "not a token", "42"), refused},
      {"visitor, half decoded", &whole_probe<false>, pack(9990u, visitor, "42"), no_right},
      {"own refusal: engineer", &whole_probe<true>, pack(9990u, engineer, 42), own_no_right},
      {"own refusal: engineer, half decoded", &whole_probe<true>, pack(9990u, engineer, "42"), own_no_right},
      {"own refusal: no connection first", &whole_probe<true>, pack(9990u, stranger, 42), no_connection},
      {"own refusal: administrator, half decoded", &whole_probe<true>, pack(9990u, admin, "42"), undecoded},
      {"own refusal: administrator", &whole_probe<true>, pack(9990u, admin, 42), ran},
  };
  expectAnswers(cases, ran);
  // The own refusal carries no log line.
  EXPECT_TRUE(h_.logLines("Not yours").empty()) << h_.logs().text();
}

// Bodies that misbehave still leave exactly one reply.
template <int Kind>
void misbehaving(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  px_serve<probe_request>({s, r, p, c}, px_frame_options{}, [](auto& call) {
    // Leaves the body before any reply, so the frame has to catch the exception and answer for it.
    if constexpr (Kind == 1) throw std::runtime_error("boom");
    if constexpr (Kind == 2) {
      // Only this first status may reach the client; the second must not become another message.
      call.status(px_result_code::SUCCESS, "first");
      call.status(px_result_code::SUCCESS, "second");
    }
    if constexpr (Kind == 3) {
      mx_list_reply<static_cast<px_operation_type>(9991), std::string> huge;
      // Three items of 1048576 bytes make over 3 MiB, more than one reply may hold, so a short
      // status is sent in place of the record.
      huge.items.assign(3, std::string(1 << 20, 'x'));
      call.reply(huge);
    }
    // Kind 0 returns without a reply.
  });
}

TEST_F(RequestFrame, ExactlyOneReplyWhateverTheBodyDoes) {
  const px_token token = h_.login("admin", 2);
  // The client gets the same answer for a silent body and for a throwing one; the log line tells
  // them apart.
  const auto failed = status(9990, 11, "The server failed to process the request");
  EXPECT_EQ(h_.callStatus(&misbehaving<0>, pack(9990u, token)), failed);
  EXPECT_EQ(h_.logLines("Handler of operation 9990 returned without a reply").size(), 1u);
  EXPECT_EQ(h_.callStatus(&misbehaving<1>, pack(9990u, token)), failed);
  EXPECT_EQ(h_.logLines("Handler of operation failed: boom").size(), 1u);
  EXPECT_EQ(h_.callStatus(&misbehaving<2>, pack(9990u, token)), status(9990, 1, "first"));
  EXPECT_EQ(h_.logLines("E [").size(), 1u) << h_.logs().text();
  EXPECT_EQ(h_.callStatus(&misbehaving<3>, pack(9990u, token)),
            status(9990, msg::kReplyTooLargeCode, msg::kReplyTooLargeText));
}

void leavesTransactionOpen(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  px_serve<probe_request>({s, r, p, c}, px_frame_options{}, [](auto& call) {
    pgBind statement(call.conn);
    // Begins a transaction and never ends it, then answers success. The connection would stay
    // inside that transaction for the next request if the frame did not clean up.
    statement.execute("BEGIN");
    statement.execute("CREATE TABLE left_open (id int)");
    call.status(px_result_code::SUCCESS, "done");
  });
}

TEST_F(RequestFrame, ATransactionLeftOpenIsRolledBack) {
  const px_token token = h_.login("admin", 2);
  EXPECT_EQ(h_.callStatus(&leavesTransactionOpen, pack(9990u, token)), status(9990, 1, "done"));
  EXPECT_EQ(PQtransactionStatus(h_.tenantConnection()), PQTRANS_IDLE);
  // The table was created inside the open transaction, so a count of 0 shows a rollback and not a
  // late commit.
  EXPECT_EQ(h_.exec("SELECT count(*) FROM pg_tables WHERE tablename = 'left_open'"), "0");
  EXPECT_EQ(h_.logLines("C [").size(), 1u) << h_.logs().text();
}

// A change that stores one row and answers with a record of `reply_bytes`
// bytes through commitAndReply; `duplicate` makes the commit itself fail (a
// deferred unique constraint).
constexpr px_site k_probe_commit_failed{"aaaaaaaa_0000_4000_8000_000000000004:probe commit failed: {}",
                                        "aaaaaaaa_0000_4000_8000_000000000005:Failed to store the probe"};
// ReplyBytes sets the size of the one item in the reply, and Duplicate decides whether the commit
// can succeed, which gives each outcome of commitAndReply from one body.
template <std::size_t ReplyBytes, bool Duplicate>
void storesThenReplies(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  px_serve<probe_request>({s, r, p, c}, px_frame_options{}, [](auto& call) {
    px_transaction transaction(call.conn);
    // A failing ASSERT returns from the lambda only, and the transaction object goes out of scope
    // without a commit.
    ASSERT_TRUE(transaction.begin());
    pgBind insert(call.conn);
    ASSERT_EQ(insert.execute("INSERT INTO probe_rows VALUES (1)"), PQErrorCode::OK) << insert.getErrMsg();
    // The second equal row is accepted here, since the deferred constraint is checked at COMMIT;
    // that moves the failure into commitAndReply.
    if (Duplicate) {
      ASSERT_EQ(insert.execute("INSERT INTO probe_rows VALUES (1)"), PQErrorCode::OK);
    }
    mx_list_reply<static_cast<px_operation_type>(9991), std::string> reply;
    reply.items.assign(1, std::string(ReplyBytes, 'x'));
    // The transaction is handed over uncommitted so that the size of the reply can be judged
    // first. A reply that does not fit must leave nothing stored.
    call.commitAndReply(transaction, reply, k_probe_commit_failed);
  });
}

TEST_F(RequestFrame, AChangeIsAnsweredOnlyWithWhatItCommitted) {
  const px_token token = h_.login("admin", 2);
  h_.exec("CREATE TABLE probe_rows (id int UNIQUE DEFERRABLE INITIALLY DEFERRED)");
  // Lets the handler's statements use the table whatever role its connection has.
  h_.exec("GRANT ALL ON probe_rows TO PUBLIC");
  const auto rows = [&] { return h_.exec("SELECT count(*) FROM probe_rows"); };

  // Too large for a send slot: rolled back, and the status says so.
  EXPECT_EQ(h_.callStatus(&storesThenReplies<px_blockSize, false>, pack(9990u, token)),
            status(9990, msg::kReplyTooLargeCode, std::string(px_replyTooLargeNothingStoredText)));
  // An item of px_blockSize bytes plus its packing cannot fit in px_blockSize, so the inserted row
  // must be gone.
  EXPECT_EQ(rows(), "0");
  EXPECT_EQ(PQtransactionStatus(h_.tenantConnection()), PQTRANS_IDLE);

  // The commit fails: the failure site, nothing stored, no reply record.
  EXPECT_EQ(h_.callStatus(&storesThenReplies<16, true>, pack(9990u, token)),
            status(9990, 11, "aaaaaaaa_0000_4000_8000_000000000005:Failed to store the probe"));
  // Neither of the two inserts survives, not even the first, which was valid by itself.
  EXPECT_EQ(rows(), "0");
  EXPECT_EQ(h_.logLines("probe commit failed: ").size(), 1u) << h_.logs().text();

  // Fits: committed, then the record goes out whole.
  const auto frames = h_.call(&storesThenReplies<1000, false>, pack(9990u, token));
  ASSERT_EQ(frames.size(), 1u);
  const auto reply =
      quorvex_test::unpack<mx_list_reply<static_cast<px_operation_type>(9991), std::string>>(frames[0]);
  ASSERT_EQ(reply.items.size(), 1u);
  EXPECT_EQ(reply.items[0].size(), 1000u);
  // Exactly one row after three requests: the two refused changes left nothing behind.
  EXPECT_EQ(rows(), "1");
  EXPECT_EQ(h_.logLines("C [").size(), 1u) << h_.logs().text();  // only the failed commit's
}

template <bool LastFrameSent>
void twoFrames(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  // The body needs no database, so the frame is told not to fetch a connection.
  px_serve<probe_request>({s, r, p, c}, px_frame_options{.connection = false}, [](auto& call) {
    const mx_executeInfo header{px_operation_type::EXECUTE_INFO, call.op(), 1, "header"};
    // The callback sends the last frame itself and returns whether it did. With LastFrameSent
    // false the && stops before zmq_send, and the frame must end the message, since the header
    // already promised another part.
    call.replyWithBody(header,
                       [](void* socket) { return LastFrameSent && zmq_send(socket, "body", 4, 0) == 4; });
  });
}

TEST_F(RequestFrame, ReplyWithBodySendsTwoFramesOrEndsTheMessage) {
  const px_token token = h_.login("admin", 2);
  auto frames = h_.call(&twoFrames<true>, pack(9990u, token));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(quorvex_test::status_of(frames[0]), status(9990, 1, "header"));
  EXPECT_EQ(frames[1], "body");
  // The message is closed with an empty second frame; without it the client would wait for the
  // rest and the socket could not take the next request.
  frames = h_.call(&twoFrames<false>, pack(9990u, token));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], "");
}

// A site's log line names the file and line where the site is defined.
constexpr px_site k_located{"aaaaaaaa_0000_4000_8000_000000000003:located {}", "reply"};
constexpr unsigned k_located_line = __LINE__ - 1;

TEST(PxSite, LogLinesCarryTheSitesFileAndLine) {
  quorvex_test::log_capture capture("%L [%s:%#] %v");
  // The logged line number must be that of the definition of k_located, not of this call.
  // k_located_line counts one line back from itself, so the two definitions must stay on adjacent
  // lines.
  logSite(k_located, spdlog::level::warn, "here");
  EXPECT_EQ(capture.count("W [request_frame_test.cpp:" + std::to_string(k_located_line) +
                          "] aaaaaaaa_0000_4000_8000_000000000003:located here"),
            1)
      << capture.text();
}

}  // namespace
