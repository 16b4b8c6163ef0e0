/*
 * Carries a ZeroMQ socket from creation to close: the base constructor creates it, the derived
 * constructor adds CURVE options where its type takes a key, and launch() binds or connects. The
 * keys go in before launch() because ZeroMQ applies such options only to later binds and connects.
 * A step that fails after creation ends in closeAndThrow, so the handle is already null when the
 * exception leaves. The derived classes differ in socket type, direction, failure texts and CURVE
 * role.
 */
#include "px_zmqSocket.h"

#include <zmq.h>

#include <stdexcept>
#include <utility>

#include "px_str.h"

namespace {

// These tables have static storage, so the pointer a wrapper keeps in texts_ stays valid for its
// whole life. An empty text stands for a direction the wrapper never uses: dealer and router only
// bind, REQ only connects.
constexpr px_zmqSocketBase::texts kPairTexts{
    "Failed to create ZMQ PAIR socket: ", "Failed to bind ZMQ PAIR socket: ",
    "Failed to connect ZMQ PAIR socket: "};
constexpr px_zmqSocketBase::texts kDealerTexts{
    "Failed to create ZMQ Dealer socket: ", "Failed to bind ZMQ Dealer socket: ", ""};
constexpr px_zmqSocketBase::texts kRouterTexts{
    "Failed to create ZMQ Router socket: ", "Failed to bind ZMQ Router socket:", ""};
constexpr px_zmqSocketBase::texts kReqTexts{"Failed to create ZMQ REQ socket: ", "",
                                            "Failed to connect ZMQ REQ socket: "};
constexpr px_zmqSocketBase::texts kRepTexts{
    "Failed to create ZMQ REP socket: ", "Failed to bind ZMQ REP socket: ",
    "Failed to connect ZMQ REP socket: "};

std::string currentErrorText() { return zmq_strerror(zmq_errno()); }

}  // namespace

px_zmqSocketBase::px_zmqSocketBase(void* context, std::string endpoint, int type, bool connect,
                                   const texts& failureTexts)
    : endpoint_(std::move(endpoint)), connect_(connect), texts_(&failureTexts) {
  socket_ = zmq_socket(context, type);
  // No handle exists yet, so there is nothing to close before throwing.
  if (socket_ == nullptr) throw std::runtime_error(failureTexts.create + currentErrorText());
}

px_zmqSocketBase::px_zmqSocketBase(px_zmqSocketBase&& other) noexcept
    : endpoint_(std::move(other.endpoint_)),
      socket_(std::exchange(other.socket_, nullptr)),
      connect_(other.connect_),
      launched_(std::exchange(other.launched_, false)),
      texts_(other.texts_) {}

px_zmqSocketBase& px_zmqSocketBase::operator=(px_zmqSocketBase&& other) noexcept {
  if (this != &other) {
    // The old socket must be closed before its handle is overwritten; a lost handle would keep its
    // context from ever terminating.
    close();
    endpoint_ = std::move(other.endpoint_);
    socket_ = std::exchange(other.socket_, nullptr);
    connect_ = other.connect_;
    launched_ = std::exchange(other.launched_, false);
    texts_ = other.texts_;
  }
  return *this;
}

px_zmqSocketBase::~px_zmqSocketBase() { close(); }

void px_zmqSocketBase::launch() {
  // On a closed wrapper the null handle makes either call fail with ENOTSOCK, so launch() throws
  // then too.
  const int rc = connect_ ? zmq_connect(socket_, endpoint_.c_str()) : zmq_bind(socket_, endpoint_.c_str());
  if (rc != 0) closeAndThrow(connect_ ? texts_->connect : texts_->bind);
  launched_ = true;
}

void px_zmqSocketBase::close() noexcept {
  if (socket_ != nullptr) {
    zmq_close(socket_);
    socket_ = nullptr;
  }
  launched_ = false;
}

// When a derived constructor throws through here, the base is already built and its destructor
// still runs; the handle set to null by close() keeps the socket from being closed twice.
void px_zmqSocketBase::closeAndThrow(const char* prefix, bool withErrorText) {
  std::string text = prefix;
  if (withErrorText) text += currentErrorText();  // before close() can change errno
  close();
  throw std::runtime_error(text);
}

void px_zmqSocketBase::setOption(int option, const void* value, std::size_t length,
                                 const char* failurePrefix) {
  if (zmq_setsockopt(socket_, option, value, length) != 0) closeAndThrow(failurePrefix);
}

void px_zmqSocketBase::makeCurveServer(const std::string& secretKey) {
  if (secretKey.empty()) return;
  const int on = 1;
  setOption(ZMQ_CURVE_SERVER, &on, sizeof on, "Failed to set zeromq server curve option:");
  // ZeroMQ also accepts a 32-byte binary key, so this check is what restricts callers to the
  // 40-character text form.
  if (secretKey.size() != px_str::curve_key_length)
    closeAndThrow("The server secret key length is not 40 bytes", false);
  setOption(ZMQ_CURVE_SECRETKEY, secretKey.data(), secretKey.size(),
            "Failed to set zeromq server secret key:");
}

void px_zmqSocketBase::makeCurveClient(const std::string& serverPublicKey) {
  if (serverPublicKey.empty()) return;
  // Each buffer holds 40 characters and the terminating zero that zmq_curve_keypair writes; only
  // the 40 characters are passed to the socket below.
  char publicKey[41] = {};
  char secretKey[41] = {};
  if (zmq_curve_keypair(publicKey, secretKey) != 0) closeAndThrow("Failed to generate key pair:");
  if (serverPublicKey.size() != px_str::curve_key_length)
    closeAndThrow("The server public key length is not 40 bytes", false);
  setOption(ZMQ_CURVE_SERVERKEY, serverPublicKey.data(), serverPublicKey.size(),
            "Failed to set socket server key:");
  setOption(ZMQ_CURVE_PUBLICKEY, publicKey, px_str::curve_key_length, "Failed to set socket public key:");
  setOption(ZMQ_CURVE_SECRETKEY, secretKey, px_str::curve_key_length, "Failed to set socket secret key:");
}

px_zmqPairSocket::px_zmqPairSocket(void* context, std::string endpoint, bool connect)
    : px_zmqSocketBase(context, std::move(endpoint), ZMQ_PAIR, connect, kPairTexts) {}

px_zmqDealerSocket::px_zmqDealerSocket(void* context, std::string endpoint)
    : px_zmqSocketBase(context, std::move(endpoint), ZMQ_DEALER, false, kDealerTexts) {}

px_zmqRouterSocket::px_zmqRouterSocket(void* context, std::string endpoint,
                                       const std::string& serverSecretKey)
    : px_zmqSocketBase(context, std::move(endpoint), ZMQ_ROUTER, false, kRouterTexts) {
  makeCurveServer(serverSecretKey);
}

px_zmqReqSocket::px_zmqReqSocket(void* context, std::string endpoint, const std::string& serverPublicKey)
    : px_zmqSocketBase(context, std::move(endpoint), ZMQ_REQ, true, kReqTexts) {
  makeCurveClient(serverPublicKey);
}

// The CURVE role does not depend on the direction: a REP socket that connects is still the CURVE
// server when it has a key.
px_zmqRepSocket::px_zmqRepSocket(void* context, std::string endpoint, bool connect,
                                 const std::string& serverSecretKey)
    : px_zmqSocketBase(context, std::move(endpoint), ZMQ_REP, connect, kRepTexts) {
  makeCurveServer(serverSecretKey);
}
