// The broker's queue of requests no worker has taken yet: whole requests in
// turn per peer, the envelope kept for the answer, and its bounds.
#include "server/runtime/px_request_queue.h"

#include <gtest/gtest.h>
#include <zmq.h>

#include <string>
#include <vector>

namespace {

// A ROUTER (the client port) with DEALER peers of fixed routing ids.
class RequestQueue : public ::testing::Test {
 protected:
  // The router is bound before a test adds peers, so that they connect to an existing endpoint.
  void SetUp() override {
    ctx_ = zmq_ctx_new();
    router_ = zmq_socket(ctx_, ZMQ_ROUTER);
    ASSERT_EQ(zmq_bind(router_, "inproc://request-queue-test"), 0);
  }
  // Sockets first: zmq_ctx_term blocks until every socket of the context is closed.
  void TearDown() override {
    for (void* peer : peers_) zmq_close(peer);
    zmq_close(router_);
    zmq_ctx_term(ctx_);
  }
  void* peer(const std::string& id) {
    void* dealer = zmq_socket(ctx_, ZMQ_DEALER);
    // Set before connecting, because the id is handed to the router when the connection is made.
    // The router then addresses the peer by this name.
    zmq_setsockopt(dealer, ZMQ_ROUTING_ID, id.data(), id.size());
    zmq_connect(dealer, "inproc://request-queue-test");
    peers_.push_back(dealer);
    return dealer;
  }
  // REQ framing by hand: empty delimiter, then the frames.
  static void send(void* dealer, const std::vector<std::string>& frames) {
    zmq_send(dealer, "", 0, ZMQ_SNDMORE);
    for (std::size_t i = 0; i < frames.size(); ++i)
      zmq_send(dealer, frames[i].data(), frames[i].size(), i + 1 < frames.size() ? ZMQ_SNDMORE : 0);
  }
  // Waits up to a second for a request to arrive, then takes it whole off the router.
  px_held_request receiveOne() {
    zmq_pollitem_t item{router_, 0, ZMQ_POLLIN, 0};
    zmq_poll(&item, 1, 1000);
    px_held_request request;
    EXPECT_TRUE(request.receive(router_));
    return request;
  }
  static std::string text(const zmq_msg_t* frame) {
    // zmq_msg_data takes a pointer to non-const, though the frame is only read here.
    zmq_msg_t* f = const_cast<zmq_msg_t*>(frame);
    return frame == nullptr ? "(none)"
                            : std::string(static_cast<const char*>(zmq_msg_data(f)), zmq_msg_size(f));
  }
  // Reads the frames of one message, empty ones included, and stops at the frame that has no
  // successor.
  static std::vector<std::string> receiveAll(void* socket) {
    std::vector<std::string> frames;
    int more = 1;
    while (more) {
      zmq_msg_t frame;
      zmq_msg_init(&frame);
      if (zmq_msg_recv(&frame, socket, 0) < 0) break;
      frames.emplace_back(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
      // Must be asked before the frame is closed, which resets it.
      more = zmq_msg_more(&frame);
      zmq_msg_close(&frame);
    }
    return frames;
  }

  static constexpr int kOn = 1;
  void* ctx_ = nullptr;
  void* router_ = nullptr;
  std::vector<void*> peers_;
};

TEST_F(RequestQueue, PeersTakeTurnsAndEachPeerKeepsItsOrder) {
  void* flood = peer("flood");
  void* calm = peer("calm");
  for (const char* header : {"f1", "f2", "f3"}) send(flood, {header, "body"});
  px_request_queue queue;
  // All three are queued before calm sends, so the backlog is certain to be there first.
  for (int i = 0; i < 3; ++i) queue.push(receiveOne());
  send(calm, {"c1"});
  queue.push(receiveOne());
  EXPECT_EQ(queue.size(), 4u);
  std::vector<std::string> order;
  while (auto next = queue.pop()) order.push_back(text(next->header()));
  // The turn passes after each request: f1, then calm's c1. Calm has nothing more, so flood goes
  // on with f2 and f3.
  EXPECT_EQ(order, (std::vector<std::string>{"f1", "c1", "f2", "f3"}));
  EXPECT_TRUE(queue.empty());
}

TEST_F(RequestQueue, AnAnswerGoesToItsPeerAndAForwardCarriesEveryFrame) {
  void* client = peer("client");
  send(client, {"header", "body"});
  px_held_request first = receiveOne();
  EXPECT_EQ(first.peer(), "client");
  EXPECT_EQ(text(first.header()), "header");
  // The peer id counts too: 6 + 6 + 4 = 16 bytes, with nothing for the empty delimiter.
  EXPECT_EQ(first.bytes(), std::string("client").size() + 6 + 4);
  ASSERT_TRUE(first.answer(router_, "pong", 4));
  // A DEALER does not strip the delimiter as a REQ would, so it shows up here.
  EXPECT_EQ(receiveAll(client), (std::vector<std::string>{"", "pong"}));

  // Forwarded to the back end: the worker's id, then the request as received.
  void* worker = peer("worker-0");
  send(client, {"header", "body"});
  px_held_request second = receiveOne();
  // The broker's back end refuses unknown peers (ZMQ_ROUTER_MANDATORY).
  zmq_setsockopt(router_, ZMQ_ROUTER_MANDATORY, &kOn, sizeof kOn);
  EXPECT_FALSE(second.forward(router_, "nobody"));  // gone: the frames are kept for another worker
  ASSERT_TRUE(second.forward(router_, "worker-0"));
  // The router consumes the leading worker id to choose the peer, so the worker sees the client's
  // id first and can address its answer with it.
  EXPECT_EQ(receiveAll(worker), (std::vector<std::string>{"client", "", "header", "body"}));
}

TEST_F(RequestQueue, ARequestWithoutDelimiterHasNoHeaderAndIsNotAnswered) {
  void* raw = peer("raw");
  zmq_send(raw, "no-delimiter", 12, 0);
  px_held_request request = receiveOne();
  // Without the empty frame there is no telling where the envelope ends, so no frame counts as the
  // header.
  EXPECT_EQ(request.header(), nullptr);
  EXPECT_FALSE(request.answer(router_, "pong", 4));
}

TEST_F(RequestQueue, IsFullByCountOrByBytes) {
  void* client = peer("client");
  px_request_queue by_bytes;
  const std::string chunk(2 << 20, 'x');
  // Each request holds 2097152 bytes of chunk plus 12 for the id and the header text. That small
  // extra must not make the queue full a whole request early.
  while (!by_bytes.full()) {
    send(client, {"upload", chunk});
    by_bytes.push(receiveOne());
  }
  EXPECT_EQ(by_bytes.size(), px_request_queue::max_bytes / chunk.size());
  // Taking one request must give its bytes back, or the queue would stay full for good.
  by_bytes.pop();
  EXPECT_FALSE(by_bytes.full());

  // These requests are a few bytes each, so the count is reached long before the byte limit.
  px_request_queue by_count;
  while (!by_count.full()) {
    send(client, {"ping"});
    by_count.push(receiveOne());
  }
  EXPECT_EQ(by_count.size(), px_request_queue::max_requests);
}

}  // namespace
