/*
 * Checks that the buffer pool sends an encoded record as one frame and moves on to its next slot,
 * and that a reply too large to encode does not go out as an empty frame. The fixture joins two
 * sockets within the process, so a test sends on one and compares the raw bytes read from the
 * other. msg::sendReply is expected to put a readable status in place of such a reply.
 */
#include "server/protocol/px_send_msg.h"

#include <gtest/gtest.h>
#include <zmq.h>

#include <string>

#include "server/protocol/px_query_messages.h"
#include "tests/server/protocol/wire_bytes.h"

namespace {

using wire::hex;

// A connected inproc PAIR: replies are sent on `out` and read from `in`.
class SendMsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = zmq_ctx_new();
    in_ = zmq_socket(ctx_, ZMQ_PAIR);
    out_ = zmq_socket(ctx_, ZMQ_PAIR);
    ASSERT_EQ(zmq_bind(in_, "inproc://send-msg-test"), 0);
    ASSERT_EQ(zmq_connect(out_, "inproc://send-msg-test"), 0);
    int timeout = 2000;
    zmq_setsockopt(in_, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
  }
  void TearDown() override {
    // Without a zero linger, zmq_ctx_term could wait for unread messages; it also needs both
    // sockets closed first.
    int linger = 0;
    zmq_setsockopt(in_, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(out_, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(in_);
    zmq_close(out_);
    zmq_ctx_term(ctx_);
  }

  // One received frame, or "<none>" when nothing is waiting.
  std::string receive(int flags = 0) {
    zmq_msg_t frame;
    zmq_msg_init(&frame);
    // A timeout ends here, whereas an empty frame is returned as "", so the two stay
    // distinguishable.
    if (zmq_msg_recv(&frame, in_, flags) < 0) {
      zmq_msg_close(&frame);
      return "<none>";
    }
    std::string bytes(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
    zmq_msg_close(&frame);
    return bytes;
  }

  void* ctx_ = nullptr;
  void* in_ = nullptr;
  void* out_ = nullptr;
};

mx_WRPC_query_mat_brief_info oversized_reply() {
  mx_WRPC_query_mat_brief_info reply;
  reply.items.resize(2);
  reply.items[0].description.assign(1500000, 'x');
  reply.items[1].description.assign(1500000, 'y');
  return reply;
}

TEST_F(SendMsgTest, SendsTheEncodedRecordAndRotatesSlots) {
  px_bufferPool pool;
  const mx_executeInfo ping{px_operation_type::EXECUTE_INFO, px_operation_type::CRQW_PING, 1,
                            "The server is running"};
  // Six sends over four slots give the indexes 1, 2, 3, 0, 1, 2, which covers the wrap.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.sendMsg(out_, ping, 0));
    EXPECT_EQ(pool.rotationIndex(), (i + 1) % 4);
    EXPECT_EQ(wire::to_hex(receive()),
              wire::to_hex(hex("94 64 CE 00 98 96 80 01 B5") + "The server is running"));
  }
}

TEST_F(SendMsgTest, OversizedReplyIsNotSentAsAnEmptyFrame) {
  px_bufferPool pool;
  EXPECT_FALSE(pool.sendMsg(out_, oversized_reply(), 0));
  EXPECT_EQ(receive(ZMQ_DONTWAIT), "<none>");
  EXPECT_EQ(pool.rotationIndex(), 0);
  EXPECT_FALSE(pool.slot(0).busy.load());
}

TEST_F(SendMsgTest, SendReplyReplacesAnOversizedReplyWithAStatus) {
  px_bufferPool pool;
  EXPECT_FALSE(msg::sendReply(pool, out_, oversized_reply(), px_operation_type::CRQW_QUERY_MAT_BRIEF_INFO));
  const std::string text = msg::kReplyTooLargeText;
  // CD 05 28 is operation 1320, 0B is code 11, and D9 announces a string with a one-byte length.
  EXPECT_EQ(wire::to_hex(receive()), wire::to_hex(hex("94 64 CD 05 28 0B D9") +
                                                  std::string(1, static_cast<char>(text.size())) + text));
  EXPECT_EQ(receive(ZMQ_DONTWAIT), "<none>");

  mx_WRPC_query_mat_brief_info small;
  EXPECT_TRUE(msg::sendReply(pool, out_, small, px_operation_type::CRQW_QUERY_MAT_BRIEF_INFO));
  EXPECT_EQ(wire::to_hex(receive()), "92 CD 05 29 90");
}

}  // namespace
