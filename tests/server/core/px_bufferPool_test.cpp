// Receive side of the buffer pool (limits, extra frames, time-outs) and the
// zero-copy send slots and file buffers over real ZeroMQ sockets.
#include "server/core/px_bufferPool.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/px_zmqCtx.h"
#include "common/px_zmqSocket.h"
#include "server/core/px_peer_send_quota.h"

namespace {

using namespace std::chrono_literals;

// Routes the default logger into a string for the test's lifetime.
class logCapture {
 public:
  // The member order matters: previous_ is initialised before this body replaces the default
  // logger, and the sink keeps a reference to text_, so text_ has to outlive every use of the
  // capturing logger.
  logCapture() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_);
    // Level and message only, without time or logger name, so a test can compare the whole output:
    // one critical message gives "critical <message>" and a newline.
    sink->set_pattern("%l %v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  }
  // The destructor body runs before the members are destroyed, so the default logger stops
  // pointing at text_ while text_ still exists.
  ~logCapture() { spdlog::set_default_logger(previous_); }
  std::string text() const { return text_.str(); }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::ostringstream text_;
};

// Polls every millisecond for up to 5 s. The condition is tested before the clock, so one that
// already holds returns true without sleeping. Used where a slot may be released a little after
// the call that causes it.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A connected PAIR socket pair over inproc; the pool reads from `receiver`.
class BufferPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 2000 ms receive time-out turns a lost message into a failed expectation instead of a
    // hang. Linger 0 lets the context shut down without waiting for messages nobody read.
    for (void* socket : {sender.get(), receiver.get()}) {
      const int timeout = 2000;
      const int linger = 0;
      zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
      zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    }
    receiver.launch();
    sender.launch();
  }

  // Sends one message made of frames of the given sizes; frame i is filled
  // with the byte 'a' + i.
  void sendFrames(const std::vector<std::size_t>& sizes) {
    // Sizes {20, 10, 5} go out as 20 times 'a' and 10 times 'b', both with ZMQ_SNDMORE, then 5
    // times 'c' with flag 0, which ends the message. An empty list sends nothing.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string frame(sizes[i], static_cast<char>('a' + i));
      const int more = i + 1 < sizes.size() ? ZMQ_SNDMORE : 0;
      ASSERT_EQ(zmq_send(sender.get(), frame.data(), frame.size(), more), static_cast<int>(frame.size()));
    }
  }

  // Members are destroyed in reverse order, so the pool goes last, after both sockets and the
  // context. Frames still queued there point into the pool's slots; closing the sockets first lets
  // ZeroMQ give them back before the pool's destructor waits for them.
  std::unique_ptr<px_bufferPool> pool = std::make_unique<px_bufferPool>();
  px_zmqCtx ctx;
  px_zmqPairSocket receiver{ctx.get(), "inproc://pool-test", false};
  px_zmqPairSocket sender{ctx.get(), "inproc://pool-test", true};
};

TEST_F(BufferPoolTest, ReceivesFramesWithinAndBeyondTheLimits) {
  // A false result does not imply zero sizes: an oversized header leaves 0 and 0, an oversized
  // body keeps the header's 20, and four frames keep both 20 and 10. The limit of 2097152 itself
  // is accepted; one byte more is not.
  const struct {
    const char* name;
    std::vector<std::size_t> frames;
    bool result;
    std::int32_t headerSize;
    std::int32_t bodySize;
    const char* logLine;
  } cases[] = {
      {"header only", {20}, true, 20, 0, nullptr},
      {"header and body", {20, 10}, true, 20, 10, nullptr},
      {"header at limit", {2097152}, true, 2097152, 0, nullptr},
      {"header and body at limit", {2097152, 2097152}, true, 2097152, 2097152, nullptr},
      {"empty header", {0}, true, 0, 0, nullptr},
      {"header over limit", {2097153, 10}, false, 0, 0, "critical Header size 2097153 exceeds limit 2097152"},
      {"body over limit", {20, 3000000}, false, 20, 0, "critical Body size 3000000 exceeds limit 2097152"},
      {"four frames", {20, 10, 5, 7}, false, 20, 10, "warning Dirty extra frames detected, draining..."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    logCapture log;
    sendFrames(test.frames);
    sendFrames({3});  // the next request must arrive intact
    // One pool serves all cases, so sizes left over from an earlier case would show up here as a
    // mismatch.
    EXPECT_EQ(pool->recvMsg(receiver.get()), test.result);
    EXPECT_EQ(pool->getHeaderSize(), test.headerSize);
    EXPECT_EQ(pool->getBodySize(), test.bodySize);
    if (test.headerSize > 0) {
      EXPECT_EQ(pool->getHeaderData()[0], 'a');
      EXPECT_EQ(pool->getHeaderData()[test.headerSize - 1], 'a');
    }
    if (test.bodySize > 0) {
      EXPECT_EQ(pool->getBodyData()[test.bodySize - 1], 'b');
    }
    const std::string expectedLog = test.logLine == nullptr ? "" : std::string(test.logLine) + "\n";
    EXPECT_EQ(log.text(), expectedLog);

    // Shows that a rejected message was read to its end. Had the 5 and 7 byte frames of the last
    // case stayed in the socket, this call would report a header of 5 instead of 3.
    EXPECT_TRUE(pool->recvMsg(receiver.get()));
    EXPECT_EQ(pool->getHeaderSize(), 3);
    EXPECT_EQ(pool->getBodySize(), 0);
  }
}

TEST_F(BufferPoolTest, TimeOutIsFalseWithoutLogAndResetsSizes) {
  sendFrames({20, 10});
  // Leaves the sizes at 20 and 10, so the zeros expected below can only come from the call that
  // times out.
  ASSERT_TRUE(pool->recvMsg(receiver.get()));
  const int timeout = 50;
  zmq_setsockopt(receiver.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
  logCapture log;
  EXPECT_FALSE(pool->recvMsg(receiver.get()));
  EXPECT_EQ(pool->getHeaderSize(), 0);
  EXPECT_EQ(pool->getBodySize(), 0);
  EXPECT_EQ(log.text(), "");
}

TEST_F(BufferPoolTest, ReplyIsSentFromTheSlotWithoutCopyAndFreedByZeroMq) {
  const std::string reply = "reply bytes longer than a very small message";
  ASSERT_EQ(pool->rotationIndex(), 0);
  ASSERT_TRUE(pool->sendBytes(sender.get(), reply.data(), reply.size(), 0));
  const px_sendBuffer& slot = pool->slot(0);
  EXPECT_EQ(pool->rotationIndex(), 1);
  EXPECT_EQ(slot.size, static_cast<std::int32_t>(reply.size()));
  EXPECT_TRUE(slot.busy.load());  // queued in ZeroMQ

  zmq_msg_t received;
  zmq_msg_init(&received);
  ASSERT_EQ(zmq_msg_recv(&received, receiver.get(), 0), static_cast<int>(reply.size()));
  // Over inproc ZeroMQ hands the message on by reference, so the receiver sees the address of the
  // slot's own memory.
  EXPECT_EQ(zmq_msg_data(&received), static_cast<void*>(slot.data));  // the very block, not a copy
  EXPECT_EQ(std::string(static_cast<char*>(zmq_msg_data(&received)), reply.size()), reply);
  EXPECT_TRUE(slot.busy.load());  // the receiver still holds the frame
  zmq_msg_close(&received);
  // Closing the last reference runs the callback on this thread before zmq_msg_close returns, so
  // no polling is needed here, unlike in the TCP test.
  EXPECT_FALSE(slot.busy.load());  // cleared by the free callback
}

TEST_F(BufferPoolTest, DestructionWaitsWhileZeroMqOwnsAReply) {
  const std::string reply(1000, 'r');
  ASSERT_TRUE(pool->sendBytes(sender.get(), reply.data(), reply.size(), 0));
  zmq_msg_t received;
  zmq_msg_init(&received);
  ASSERT_EQ(zmq_msg_recv(&received, receiver.get(), 0), 1000);
  // The message is closed on this thread, so the slot is released from a different thread than the
  // one waiting in the pool's destructor.
  std::thread holder([&] {
    std::this_thread::sleep_for(100ms);
    // Reads the block while the pool is being destroyed.
    EXPECT_EQ(std::string(static_cast<char*>(zmq_msg_data(&received)), 1000), reply);
    zmq_msg_close(&received);
  });
  // Has to block until the holder closes the message about 100 ms later. If it returned earlier,
  // the holder would read freed memory.
  pool.reset();
  holder.join();
}

TEST_F(BufferPoolTest, SlotsRotateAndRepliesAreCopiedWhileZeroMqHoldsAllFour) {
  for (int i = 0; i < 4; ++i) {
    const char byte = static_cast<char>('0' + i);
    ASSERT_TRUE(pool->sendBytes(sender.get(), &byte, 1, 0));
    // The index wraps: after the fourth reply (3 + 1) % 4 is 0, which names a slot that is still
    // busy.
    EXPECT_EQ(pool->rotationIndex(), (i + 1) % 4);
  }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pool->slot(i).busy.load());

  // The peer reads nothing: the worker must not wait for it. Further replies
  // go out as copies, in order, and leave the held slots alone.
  const std::string large(px_blockSize, 'L');
  ASSERT_TRUE(pool->sendBytes(sender.get(), "4", 1, 0));
  ASSERT_TRUE(pool->sendBytes(sender.get(), large.data(), large.size(), 0));
  // The size limit holds for copied replies too: exactly px_blockSize bytes went out just above,
  // one more is refused.
  EXPECT_FALSE(pool->sendBytes(sender.get(), large.data(), large.size() + 1, 0));
  // Copies take no slot, so the rotation stays where the fourth reply left it.
  EXPECT_EQ(pool->rotationIndex(), 0);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pool->slot(i).busy.load());

  char byte = 0;
  // Reply '4' was copied while '0' to '3' were sent from slots, yet it arrives last: both ways
  // share one queue and keep the order of the calls.
  for (char expected : {'0', '1', '2', '3', '4'}) {
    ASSERT_EQ(zmq_recv(receiver.get(), &byte, 1, 0), 1);
    EXPECT_EQ(byte, expected);
  }
  std::string received(px_blockSize + 1, '\0');
  ASSERT_EQ(zmq_recv(receiver.get(), received.data(), received.size(), 0), px_blockSize);
  received.resize(px_blockSize);
  EXPECT_EQ(received, large);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(eventually([&] { return !pool->slot(i).busy.load(); }));

  // With the slots back, replies are zero-copy again.
  ASSERT_TRUE(pool->sendBytes(sender.get(), "5", 1, 0));
  EXPECT_TRUE(pool->slot(0).busy.load());
  EXPECT_EQ(pool->rotationIndex(), 1);
}

TEST_F(BufferPoolTest, AFreeSlotAfterABusyOneIsUsed) {
  // Slot 0's reply waits for a peer that does not read; slots 1 to 3 go to
  // one that does.
  px_zmqPairSocket idleReceiver{ctx.get(), "inproc://pool-test-idle", false};
  px_zmqPairSocket idleSender{ctx.get(), "inproc://pool-test-idle", true};
  idleReceiver.launch();
  idleSender.launch();
  // Takes slot 0 and keeps it, since idleReceiver reads only at the end of the test.
  ASSERT_TRUE(pool->sendBytes(idleSender.get(), "held", 4, 0));
  char byte = 0;
  for (int i = 1; i < 4; ++i) {
    ASSERT_TRUE(pool->sendBytes(sender.get(), "x", 1, 0));
    ASSERT_EQ(zmq_recv(receiver.get(), &byte, 1, 0), 1);
  }
  for (int i = 1; i < 4; ++i) ASSERT_TRUE(eventually([&] { return !pool->slot(i).busy.load(); }));
  // Slots 1 to 3 have been used and freed, so the rotation is back at the one slot that is still
  // held.
  EXPECT_EQ(pool->rotationIndex(), 0);

  ASSERT_TRUE(pool->sendBytes(sender.get(), "y", 1, 0));  // slot 0 is held: slot 1 serves
  EXPECT_TRUE(pool->slot(1).busy.load());
  // The search started at 0, skipped it and took 1, so the index moves to the slot after the one
  // used, not just one step on.
  EXPECT_EQ(pool->rotationIndex(), 2);
  ASSERT_EQ(zmq_recv(receiver.get(), &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'y');
  char held[4] = {};
  ASSERT_EQ(zmq_recv(idleReceiver.get(), held, sizeof held, 0), 4);
  EXPECT_TRUE(eventually([&] { return !pool->slot(0).busy.load(); }));
}

TEST_F(BufferPoolTest, FailedSendsLeaveTheSlotFree) {
  const std::string tooBig(px_blockSize + 1, 'x');
  EXPECT_FALSE(pool->sendBytes(sender.get(), tooBig.data(), tooBig.size(), 0));
  EXPECT_FALSE(pool->sendBytes(nullptr, "x", 1, 0));
  // The writer callback reports how many bytes it filled in. A negative count and one above the
  // capacity both make the send fail.
  EXPECT_FALSE(pool->sendFrame(sender.get(), 0, [](char*, std::size_t) -> std::ptrdiff_t { return -1; }));
  EXPECT_FALSE(pool->sendFrame(sender.get(), 0, [](char*, std::size_t capacity) -> std::ptrdiff_t {
    return static_cast<std::ptrdiff_t>(capacity) + 1;
  }));
  // An exception from the writer reaches the caller, but the slot has to be given back on the way
  // out, as the checks below confirm.
  EXPECT_THROW(
      pool->sendFrame(sender.get(), 0, [](char*, std::size_t) -> std::ptrdiff_t { throw std::bad_alloc(); }),
      std::bad_alloc);

  // ZeroMQ refuses the message: a REP socket cannot send before it received.
  px_zmqRepSocket rep(ctx.get(), "inproc://pool-rep", false, "");
  rep.launch();
  EXPECT_FALSE(pool->sendBytes(rep.get(), "x", 1, 0));

  // After six failed sends the rotation has not moved: only a successful send advances it.
  EXPECT_EQ(pool->rotationIndex(), 0);
  EXPECT_FALSE(pool->slot(0).busy.load());

  // A frame of exactly one block still goes out.
  const std::string full(px_blockSize, 'f');
  ASSERT_TRUE(pool->sendBytes(sender.get(), full.data(), full.size(), 0));
  EXPECT_TRUE(pool->recvMsg(receiver.get()));
  EXPECT_EQ(pool->getHeaderSize(), px_blockSize);
  EXPECT_EQ(std::memcmp(pool->getHeaderData(), full.data(), full.size()), 0);
  // recvMsg has let go of the frame by the time it returns, although the header bytes stay
  // readable from the pool.
  EXPECT_FALSE(pool->slot(0).busy.load());
}

TEST(BufferPoolRequestReplyTest, RepWorkerReceivesTwoFramesAndRepliesOverTcp) {
  px_zmqCtx ctx;
  px_zmqRepSocket rep(ctx.get(), "tcp://127.0.0.1:*", false, "");
  rep.launch();
  char endpoint[256] = {};
  std::size_t length = sizeof endpoint;
  // The wildcard leaves the choice of port to the system, so the real endpoint is known only after
  // launch, and the REQ socket can be built only from here on.
  zmq_getsockopt(rep.get(), ZMQ_LAST_ENDPOINT, endpoint, &length);
  px_zmqReqSocket req(ctx.get(), endpoint, "");
  const int timeout = 5000;
  zmq_setsockopt(req.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
  zmq_setsockopt(rep.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
  req.launch();

  ASSERT_EQ(zmq_send(req.get(), "head", 4, ZMQ_SNDMORE), 4);
  ASSERT_EQ(zmq_send(req.get(), "chunk", 5, 0), 5);
  auto pool = std::make_unique<px_bufferPool>();
  // The REP socket strips the empty delimiter that REQ puts in front, so the pool sees just two
  // frames: "head" as header and "chunk" as body.
  ASSERT_TRUE(pool->recvMsg(rep.get()));
  EXPECT_EQ(std::string(pool->getHeaderData(), pool->getHeaderSize()), "head");
  EXPECT_EQ(std::string(pool->getBodyData(), pool->getBodySize()), "chunk");

  ASSERT_TRUE(pool->sendBytes(rep.get(), "answer", 6, 0));
  char reply[16];
  ASSERT_EQ(zmq_recv(req.get(), reply, sizeof reply, 0), 6);
  EXPECT_EQ(std::string(reply, 6), "answer");
  // Over TCP the I/O thread runs the free callback once the frame is written.
  EXPECT_TRUE(eventually([&] { return !pool->slot(0).busy.load(); }));
}

class FileSendBufferPoolTest : public BufferPoolTest {
 protected:
  // Destroyed before the base fixture's sockets and context, the other way round from pool, so
  // each test gets its buffers released before it ends.
  px_fileSendBufferPool files;
};

// A peer gets at most two shared blocks, then blocks of its own, and nothing
// once it has eight frames in flight; another peer still finds shared ones,
// and every release gives the place back.
TEST_F(FileSendBufferPoolTest, PeerClaimsStayWithinTheirQuota) {
  constexpr std::uint64_t slow = 101, other = 202;
  std::vector<px_sendBuffer*> held;
  for (int i = 0; i < px_peer_send_quota::frames_per_peer; ++i) {
    px_sendBuffer* buffer = files.acquireBufferFor(slow);
    ASSERT_NE(buffer, nullptr) << i;
    // With two shared blocks per peer, claims 0 and 1 are shared and 2 to 7 are blocks of their
    // own.
    EXPECT_EQ(buffer->own_block, i >= px_peer_send_quota::zero_copy_per_peer) << i;
    EXPECT_TRUE(buffer->busy.load());
    held.push_back(buffer);
  }
  EXPECT_EQ(files.acquireBufferFor(slow), nullptr);
  EXPECT_EQ(px_peer_send_quota::shared().in_flight(slow), px_peer_send_quota::frames_per_peer);

  px_sendBuffer* others = files.acquireBufferFor(other);
  ASSERT_NE(others, nullptr);
  EXPECT_FALSE(others->own_block);
  px_fileSendBufferPool::releaseBuffer(others);

  // A released block of its own frees a place, not a shared block.
  px_fileSendBufferPool::releaseBuffer(held.back());
  held.pop_back();
  // Seven frames are in flight and both shared claims are still held, so the eighth must again be
  // a block of its own.
  px_sendBuffer* again = files.acquireBufferFor(slow);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->own_block);
  held.push_back(again);
  // A released shared block is claimed shared again.
  px_fileSendBufferPool::releaseBuffer(held.front());
  held.erase(held.begin());
  again = files.acquireBufferFor(slow);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->own_block);
  held.push_back(again);

  // ZeroMQ's free callback releases as releaseBuffer does.
  for (px_sendBuffer* buffer : held) px_fileSendBufferPool::zmqFreeCallback(nullptr, buffer);
  // The eight entries of held mix shared blocks and own ones; each release takes one off the
  // peer's count, whichever kind it was.
  EXPECT_EQ(px_peer_send_quota::shared().in_flight(slow), 0);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(files.buffer(i).busy.load()) << i;
}

TEST_F(FileSendBufferPoolTest, AcquireClaimsInOrderUntilAllAreBusy) {
  px_sendBuffer* claimed[4];
  for (int i = 0; i < 4; ++i) {
    claimed[i] = files.acquireBuffer();
    ASSERT_EQ(claimed[i], &files.buffer(i));
    EXPECT_TRUE(claimed[i]->busy.load());
    // A marker: the size of 0 expected after the buffer is claimed again shows that acquiring
    // resets it.
    claimed[i]->size = 100;
  }
  EXPECT_EQ(files.acquireBuffer(), nullptr);

  px_fileSendBufferPool::releaseBuffer(claimed[2]);
  px_fileSendBufferPool::releaseBuffer(nullptr);
  // Only buffer 2 is free, so the search has to pass the busy ones before it.
  px_sendBuffer* again = files.acquireBuffer();
  EXPECT_EQ(again, claimed[2]);
  EXPECT_EQ(again->size, 0);
  EXPECT_EQ(files.acquireBuffer(), nullptr);
  // again is the same pointer as claimed[2], so these four releases cover every claim.
  for (px_sendBuffer* buffer : claimed) px_fileSendBufferPool::releaseBuffer(buffer);
}

TEST_F(FileSendBufferPoolTest, ChunkIsSentWithoutCopyAndReleasedByZeroMq) {
  px_sendBuffer* buffer = files.acquireBuffer();
  ASSERT_NE(buffer, nullptr);
  std::memset(buffer->data, 'z', 1000);
  buffer->size = 1000;
  // The call reads the length from buffer->size, which the caller sets first. From here on ZeroMQ
  // holds the buffer, and its free callback releases it.
  ASSERT_TRUE(px_fileSendBufferPool::sendFileChunk(sender.get(), buffer, 0));
  EXPECT_TRUE(buffer->busy.load());

  zmq_msg_t received;
  zmq_msg_init(&received);
  ASSERT_EQ(zmq_msg_recv(&received, receiver.get(), 0), 1000);
  EXPECT_EQ(zmq_msg_data(&received), static_cast<void*>(buffer->data));
  zmq_msg_close(&received);
  EXPECT_FALSE(buffer->busy.load());
}

TEST_F(FileSendBufferPoolTest, FailedChunkSendsReleaseTheBuffer) {
  px_zmqRepSocket rep(ctx.get(), "inproc://file-rep", false, "");
  rep.launch();
  const struct {
    const char* name;
    void* socket;
    std::int32_t size;
  } cases[] = {
      {"size 0", sender.get(), 0},
      {"negative size", sender.get(), -5},
      {"size over block", sender.get(), px_blockSize + 1},
      {"null socket", nullptr, 10},
      {"refused by ZeroMQ", rep.get(), 10},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    px_sendBuffer* buffer = files.acquireBuffer();
    // Getting buffer 0 in each round also proves that the previous failure released it.
    ASSERT_EQ(buffer, &files.buffer(0));
    buffer->size = test.size;
    EXPECT_FALSE(px_fileSendBufferPool::sendFileChunk(test.socket, buffer, 0));
    // sendFileChunk releases the buffer itself when it fails, so the caller must not release it
    // again.
    EXPECT_FALSE(buffer->busy.load());
  }
  EXPECT_FALSE(px_fileSendBufferPool::sendFileChunk(sender.get(), nullptr, 0));
}

TEST(FreeCallbackTest, NullHintIsIgnored) {
  // The buffer travels in the second argument, the hint; the data pointer may be null even for a
  // real release, as the quota test does.
  EXPECT_NO_FATAL_FAILURE(px_fileSendBufferPool::zmqFreeCallback(nullptr, nullptr));
}

}  // namespace
