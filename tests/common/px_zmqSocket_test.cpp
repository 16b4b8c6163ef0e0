// Context and socket wrappers: life cycle, failure texts, CURVE set-up, and a
// CURVE client and server talking to each other.
#include "common/px_zmqSocket.h"

#include <gtest/gtest.h>
#include <zmq.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/px_zmqCtx.h"
#include "tests/support/exception_text.h"

namespace {

// Both halves are held as 40-character Z85 text, the form in which the socket constructors take
// their keys.
struct keyPair {
  std::string publicKey;
  std::string secretKey;
};

keyPair makeKeyPair() {
  // 40 characters of Z85 text plus the terminating zero that zmq_curve_keypair writes.
  char publicKey[41] = {};
  char secretKey[41] = {};
  EXPECT_EQ(zmq_curve_keypair(publicKey, secretKey), 0);
  return {publicKey, secretKey};
}

std::string lastEndpoint(void* socket) {
  char endpoint[256] = {};
  std::size_t length = sizeof endpoint;
  EXPECT_EQ(zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &length), 0);
  return endpoint;
}

int intOption(void* socket, int option) {
  // Starts at -1 so that a failed read cannot pass for 0, which is a valid answer for the options
  // read here.
  int value = -1;
  std::size_t length = sizeof value;
  EXPECT_EQ(zmq_getsockopt(socket, option, &value, &length), 0);
  return value;
}

// Returns void because the ASSERT macros need it; a failure ends this helper but not the calling
// test. Zero linger drops unsent messages on close, so ending the context does not wait for a peer
// that never accepts them.
void setTimeouts(void* socket, int receiveMs) {
  const int linger = 0;
  ASSERT_EQ(zmq_setsockopt(socket, ZMQ_RCVTIMEO, &receiveMs, sizeof receiveMs), 0);
  ASSERT_EQ(zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger), 0);
}

std::string receiveText(void* socket) {
  char buffer[256];
  const int n = zmq_recv(socket, buffer, sizeof buffer, 0);
  return n < 0 ? std::string("<none>") : std::string(buffer, static_cast<std::size_t>(n));
}

// The runtime_error text thrown by `make`.
std::string thrownText(const std::function<void()>& make) {
  return quorvex_test::exception_text<std::runtime_error>(make);
}

// ZeroMQ releases the endpoint of a closed socket asynchronously.
bool eventuallyBindable(void* context, const std::string& endpoint) {
  // Retries for up to five seconds, pausing 5 ms after each refused bind, and reports false only
  // when the time is used up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each round needs a new probe, since a failed launch() closes its socket for good. The probe
    // that succeeds is destroyed on return, so the endpoint is not held afterwards.
    px_zmqDealerSocket probe(context, endpoint);
    try {
      probe.launch();
      return true;
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return false;
}

// The context is a member, so sockets declared in a test body are destroyed before it. That order
// matters: terminating a ZeroMQ context blocks while one of its sockets is open.
class ZmqSocketTest : public ::testing::Test {
 protected:
  px_zmqCtx ctx;
};

// Follows one raw context pointer through move construction and move assignment: exactly one
// wrapper holds it at a time, and the one moved from turns false.
TEST(ZmqCtxTest, CloseTwiceAndMove) {
  px_zmqCtx a;
  EXPECT_TRUE(a);
  void* raw = a.get();
  px_zmqCtx b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), raw);

  px_zmqCtx c;
  c = std::move(b);
  EXPECT_EQ(c.get(), raw);
  EXPECT_FALSE(b);
  // Self-assignment must keep the handle; an assignment that first closed its target would lose
  // the context here.
  c = std::move(c);
  EXPECT_EQ(c.get(), raw);

  c.closeContext();
  EXPECT_FALSE(c);
  // A second close has to be harmless and leave the pointer null.
  c.closeContext();
  EXPECT_EQ(c.get(), nullptr);
}

// The conversion to bool means launched, not created: before launch() the socket already exists,
// yet the wrapper is false. After close() both the pointer and the flag are cleared, and closing
// again changes nothing.
TEST_F(ZmqSocketTest, LaunchAndCloseDriveTheBoolConversion) {
  px_zmqPairSocket pair(ctx.get(), "inproc://lifecycle", false);
  EXPECT_NE(pair.get(), nullptr);
  EXPECT_FALSE(pair);
  pair.launch();
  EXPECT_TRUE(pair);
  pair.close();
  EXPECT_FALSE(pair);
  EXPECT_EQ(pair.get(), nullptr);
  pair.close();
  EXPECT_EQ(pair.get(), nullptr);

  // The endpoint is free again after close().
  EXPECT_TRUE(eventuallyBindable(ctx.get(), "inproc://lifecycle"));
}

TEST_F(ZmqSocketTest, LaunchedSocketWithEmptyEndpointIsFalse) {
  px_zmqDealerSocket dealer(ctx.get(), "");
  // The failed launch also closes the socket, so the object cannot be launched again with another
  // address.
  EXPECT_THROW(dealer.launch(), std::runtime_error);
  EXPECT_FALSE(dealer);
  EXPECT_EQ(dealer.get(), nullptr);
}

// A move carries the raw socket, the launched state and the endpoint together. Assignment must
// also close the socket the target held before, or its address would stay bound with no owner left
// to free it.
TEST_F(ZmqSocketTest, MoveLeavesSourceEmptyAndAssignmentClosesTarget) {
  px_zmqDealerSocket first(ctx.get(), "inproc://move-first");
  first.launch();
  void* raw = first.get();

  px_zmqDealerSocket moved(std::move(first));
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_FALSE(first);
  EXPECT_EQ(moved.get(), raw);
  EXPECT_TRUE(moved);
  EXPECT_EQ(moved.endpoint(), "inproc://move-first");

  // Moving onto itself must not close the socket or clear the launched state.
  moved = std::move(moved);
  EXPECT_EQ(moved.get(), raw);
  EXPECT_TRUE(moved);

  px_zmqDealerSocket target(ctx.get(), "inproc://move-target");
  target.launch();
  // This socket is never launched, so after the assignment the target carries its endpoint text
  // without having bound it.
  px_zmqDealerSocket source(ctx.get(), "inproc://move-source");
  target = std::move(source);
  EXPECT_EQ(source.get(), nullptr);
  EXPECT_EQ(target.endpoint(), "inproc://move-source");
  // The target's own socket was closed, so its endpoint can be bound again.
  EXPECT_TRUE(eventuallyBindable(ctx.get(), "inproc://move-target"));
}

TEST_F(ZmqSocketTest, LaunchFailureTextsAndClosedState) {
  // Keeps the address bound for the whole test, so every bind case below meets an address already
  // in use.
  px_zmqDealerSocket holder(ctx.get(), "inproc://taken");
  holder.launch();
  const std::string inUse = zmq_strerror(EADDRINUSE);
  // The scheme "bogus" is unknown to ZeroMQ, which makes a connect fail at once; connecting to a
  // known scheme with no peer would succeed and retry in the background.
  const std::string badProtocol = zmq_strerror(EPROTONOSUPPORT);

  struct launchCase {
    const char* name;
    // Each kind of socket is returned as a plain px_zmqSocketBase by value, so launch() and its
    // error text have to work from what the base object carries.
    std::function<px_zmqSocketBase()> make;
    // Texts are compared whole, spacing included: the Router bind text has no blank after its
    // colon, while the others have one.
    std::string expected;
  };
  void* c = ctx.get();
  const launchCase cases[] = {
      {"pair bind", [c] { return px_zmqPairSocket(c, "inproc://taken", false); },
       "Failed to bind ZMQ PAIR socket: " + inUse},
      {"pair connect", [c] { return px_zmqPairSocket(c, "bogus://x", true); },
       "Failed to connect ZMQ PAIR socket: " + badProtocol},
      {"dealer bind", [c] { return px_zmqDealerSocket(c, "inproc://taken"); },
       "Failed to bind ZMQ Dealer socket: " + inUse},
      {"router bind", [c] { return px_zmqRouterSocket(c, "inproc://taken", ""); },
       "Failed to bind ZMQ Router socket:" + inUse},
      {"req connect", [c] { return px_zmqReqSocket(c, "bogus://x", ""); },
       "Failed to connect ZMQ REQ socket: " + badProtocol},
      {"rep bind", [c] { return px_zmqRepSocket(c, "inproc://taken", false, ""); },
       "Failed to bind ZMQ REP socket: " + inUse},
      {"rep connect", [c] { return px_zmqRepSocket(c, "bogus://x", true, ""); },
       "Failed to connect ZMQ REP socket: " + badProtocol},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    px_zmqSocketBase socket = test.make();
    // Construction succeeds even for an unusable address; only launch() touches the endpoint. The
    // pointer therefore goes from non-null to null across the failure.
    ASSERT_NE(socket.get(), nullptr);
    EXPECT_EQ(thrownText([&] { socket.launch(); }), test.expected);
    EXPECT_EQ(socket.get(), nullptr);
    EXPECT_FALSE(socket);
  }
}

TEST_F(ZmqSocketTest, TcpPortHeldByAnotherSocket) {
  // The port is left to the system, so the test cannot collide with a port in use on the machine;
  // the real address is read back for the second router.
  px_zmqRouterSocket holder(ctx.get(), "tcp://127.0.0.1:*", "");
  holder.launch();
  // This router has a CURVE key and the holder has none, so the bind failure is shown to read the
  // same with a key set.
  px_zmqRouterSocket second(ctx.get(), lastEndpoint(holder.get()), makeKeyPair().secretKey);
  EXPECT_EQ(thrownText([&] { second.launch(); }),
            std::string("Failed to bind ZMQ Router socket:") + zmq_strerror(EADDRINUSE));
  EXPECT_EQ(second.get(), nullptr);
}

// zmq_socket fails with EFAULT for a null context, and the wrapper throws from its constructor, so
// no object is left half built. Every socket kind names itself in the text.
TEST(ZmqSocketCreationTest, NullContextGivesCreationFailureText) {
  const std::string fault = zmq_strerror(EFAULT);
  EXPECT_EQ(thrownText([] { px_zmqPairSocket(nullptr, "inproc://x", false); }),
            "Failed to create ZMQ PAIR socket: " + fault);
  EXPECT_EQ(thrownText([] { px_zmqDealerSocket(nullptr, "inproc://x"); }),
            "Failed to create ZMQ Dealer socket: " + fault);
  EXPECT_EQ(thrownText([] { px_zmqRouterSocket(nullptr, "inproc://x", ""); }),
            "Failed to create ZMQ Router socket: " + fault);
  EXPECT_EQ(thrownText([] { px_zmqReqSocket(nullptr, "inproc://x", ""); }),
            "Failed to create ZMQ REQ socket: " + fault);
  EXPECT_EQ(thrownText([] { px_zmqRepSocket(nullptr, "inproc://x", false, ""); }),
            "Failed to create ZMQ REP socket: " + fault);
}

// Keys are checked in the constructor: no case calls launch(), so the endpoint plays no part.
// Router and REP take the secret key, REQ the server's public key, and the length text differs
// accordingly.
TEST_F(ZmqSocketTest, BadKeysAreRefused) {
  const std::string good = makeKeyPair().secretKey;
  const std::string secretLength = "The server secret key length is not 40 bytes";
  const std::string publicLength = "The server public key length is not 40 bytes";
  void* c = ctx.get();
  struct keyCase {
    const char* name;
    std::function<void()> make;
    std::string expected;
  };
  // Lengths 39 and 41 stand on both sides of the accepted 40. The last two rows have the right
  // length, so they pass that check and are refused by ZeroMQ itself, which gives the other texts.
  // An empty key is not an error; it selects a plain socket.
  const keyCase cases[] = {
      {"router 39", [&] { px_zmqRouterSocket(c, "inproc://k", good.substr(0, 39)); }, secretLength},
      {"router 41", [&] { px_zmqRouterSocket(c, "inproc://k", good + "A"); }, secretLength},
      {"rep 39", [&] { px_zmqRepSocket(c, "inproc://k", false, good.substr(0, 39)); }, secretLength},
      {"rep 41", [&] { px_zmqRepSocket(c, "inproc://k", true, good + "A"); }, secretLength},
      {"req 1", [&] { px_zmqReqSocket(c, "inproc://k", "A"); }, publicLength},
      {"req 39", [&] { px_zmqReqSocket(c, "inproc://k", good.substr(0, 39)); }, publicLength},
      {"req 41", [&] { px_zmqReqSocket(c, "inproc://k", good + "A"); }, publicLength},
      // 40 characters that are not Z85 text.
      {"router not z85", [&] { px_zmqRouterSocket(c, "inproc://k", std::string(40, ' ')); },
       std::string("Failed to set zeromq server secret key:") + zmq_strerror(EINVAL)},
      {"req not z85", [&] { px_zmqReqSocket(c, "inproc://k", std::string(40, ' ')); },
       std::string("Failed to set socket server key:") + zmq_strerror(EINVAL)},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(thrownText(test.make), test.expected);
  }
}

// An empty key means no encryption, a key of 40 characters turns CURVE on. The options are
// readable without launch() because the constructor sets them.
TEST_F(ZmqSocketTest, EmptyKeyLeavesPlainSocketAndKeySetsCurve) {
  const keyPair keys = makeKeyPair();
  px_zmqRouterSocket plainRouter(ctx.get(), "inproc://plain", "");
  px_zmqRepSocket plainRep(ctx.get(), "inproc://plain", true, "");
  px_zmqReqSocket plainReq(ctx.get(), "inproc://plain", "");
  px_zmqRouterSocket curveRouter(ctx.get(), "inproc://curve", keys.secretKey);
  px_zmqRepSocket curveRep(ctx.get(), "inproc://curve", false, keys.secretKey);
  px_zmqReqSocket curveReq(ctx.get(), "inproc://curve", keys.publicKey);

  for (void* socket : {plainRouter.get(), plainRep.get(), plainReq.get()})
    EXPECT_EQ(intOption(socket, ZMQ_MECHANISM), ZMQ_NULL);
  for (void* socket : {curveRouter.get(), curveRep.get(), curveReq.get()})
    EXPECT_EQ(intOption(socket, ZMQ_MECHANISM), ZMQ_CURVE);
  EXPECT_EQ(intOption(curveRouter.get(), ZMQ_CURVE_SERVER), 1);
  EXPECT_EQ(intOption(curveRep.get(), ZMQ_CURVE_SERVER), 1);
  // A REQ socket stays on the client side of CURVE even though it was given a server's key.
  EXPECT_EQ(intOption(curveReq.get(), ZMQ_CURVE_SERVER), 0);
}

// Both sockets get the same server key, so a difference between their public keys can only come
// from a client pair made for each socket.
TEST_F(ZmqSocketTest, EachReqSocketHasItsOwnClientKeyPair) {
  const std::string serverKey = makeKeyPair().publicKey;
  px_zmqReqSocket a(ctx.get(), "inproc://x", serverKey);
  px_zmqReqSocket b(ctx.get(), "inproc://x", serverKey);
  auto clientKey = [](void* socket) {
    // A 41-byte buffer asks ZeroMQ for the key as Z85 text with its terminating zero.
    char key[41] = {};
    std::size_t length = sizeof key;
    EXPECT_EQ(zmq_getsockopt(socket, ZMQ_CURVE_PUBLICKEY, key, &length), 0);
    return std::string(key);
  };
  EXPECT_EQ(clientKey(a.get()).size(), 40u);
  EXPECT_NE(clientKey(a.get()), clientKey(b.get()));
}

TEST_F(ZmqSocketTest, CurveClientTalksToCurveRouter) {
  const keyPair keys = makeKeyPair();
  px_zmqRouterSocket router(ctx.get(), "tcp://127.0.0.1:*", keys.secretKey);
  // Set before any traffic, so that a broken handshake ends in a failed check after five seconds
  // and not in a hang.
  setTimeouts(router.get(), 5000);
  router.launch();
  const std::string endpoint = lastEndpoint(router.get());

  px_zmqReqSocket client(ctx.get(), endpoint, keys.publicKey);
  setTimeouts(client.get(), 5000);
  client.launch();
  ASSERT_TRUE(client);
  ASSERT_EQ(zmq_send(client.get(), "ping", 4, 0), 4);

  // A REQ message reaches a ROUTER as three frames: the sender's identity, an empty delimiter,
  // then the payload. The identity is kept as a message because it has to head the reply.
  zmq_msg_t identity;
  zmq_msg_init(&identity);
  ASSERT_GT(zmq_msg_recv(&identity, router.get(), 0), 0);
  EXPECT_EQ(receiveText(router.get()), "");
  EXPECT_EQ(receiveText(router.get()), "ping");
  // The reply repeats the three frames in the same order: the router uses up the identity to pick
  // the peer, and the REQ socket strips the delimiter and drops replies without it. A successful
  // send also takes over the message content, so no close follows.
  ASSERT_GE(zmq_msg_send(&identity, router.get(), ZMQ_SNDMORE), 0);
  ASSERT_EQ(zmq_send(router.get(), "", 0, ZMQ_SNDMORE), 0);
  ASSERT_EQ(zmq_send(router.get(), "pong", 4, 0), 4);
  EXPECT_EQ(receiveText(client.get()), "pong");
}

TEST_F(ZmqSocketTest, CurveRepServerAnswersOnlyClientsWithItsKey) {
  const keyPair keys = makeKeyPair();
  px_zmqRepSocket server(ctx.get(), "tcp://127.0.0.1:*", false, keys.secretKey);
  setTimeouts(server.get(), 5000);
  server.launch();
  const std::string endpoint = lastEndpoint(server.get());

  // A client that trusts another key, and a plain client, get no answer.
  px_zmqReqSocket wrongKey(ctx.get(), endpoint, makeKeyPair().publicKey);
  px_zmqReqSocket plain(ctx.get(), endpoint, "");
  // The sends succeed although the handshake never will, because a connecting socket queues its
  // message locally. Only the missing answer shows the refusal.
  for (px_zmqReqSocket* outsider : {&wrongKey, &plain}) {
    setTimeouts(outsider->get(), 300);
    outsider->launch();
    ASSERT_EQ(zmq_send(outsider->get(), "intruder", 8, 0), 8);
  }

  px_zmqReqSocket client(ctx.get(), endpoint, keys.publicKey);
  setTimeouts(client.get(), 5000);
  client.launch();
  ASSERT_EQ(zmq_send(client.get(), "hello", 5, 0), 5);
  // The outsiders sent first, so had the server accepted one of them, "intruder" could have
  // arrived here in place of "hello".
  EXPECT_EQ(receiveText(server.get()), "hello");
  ASSERT_EQ(zmq_send(server.get(), "world", 5, 0), 5);
  EXPECT_EQ(receiveText(client.get()), "world");

  // Checked after the real exchange, when the server has proved that it is running; each call
  // waits at most the 300 ms set above.
  EXPECT_EQ(receiveText(wrongKey.get()), "<none>");
  EXPECT_EQ(receiveText(plain.get()), "<none>");
}

}  // namespace
