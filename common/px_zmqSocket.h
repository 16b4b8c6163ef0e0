// Owning wrappers of the ZeroMQ sockets used by the server and the console:
// px_zmqPairSocket, px_zmqDealerSocket, px_zmqRouterSocket, px_zmqReqSocket
// and px_zmqRepSocket.
//
// A wrapper creates its socket (and sets the CURVE options) in its
// constructor, binds or connects in launch(), and closes in close() or its
// destructor. Everything else is done by the caller on the raw handle from
// get() with the plain ZeroMQ calls; options such as ZMQ_RCVTIMEO or
// ZMQ_LINGER are set on it before launch(). The wrappers set no linger and
// log nothing. Every failure throws std::runtime_error with a fixed prefix
// followed by zmq_strerror(zmq_errno()); the two key-length checks throw a
// fixed text. A failed launch() leaves the wrapper closed.
//
// Keys are used by the constructor and not kept.
//
// Thread-safety: a socket is created, used and closed by one thread (ZeroMQ
// sockets are not thread-safe); the wrappers hold no locks.
#pragma once

#include <string>

// Shared state and behaviour of the socket wrappers: endpoint, raw handle,
// whether launch() connects or binds, and whether it has succeeded.
class px_zmqSocketBase {
 public:
  px_zmqSocketBase(const px_zmqSocketBase&) = delete;
  px_zmqSocketBase& operator=(const px_zmqSocketBase&) = delete;
  // The source is left with a null handle and a false launched flag.
  px_zmqSocketBase(px_zmqSocketBase&& other) noexcept;
  // Closes this wrapper's own socket first; self-assignment does nothing.
  px_zmqSocketBase& operator=(px_zmqSocketBase&& other) noexcept;
  ~px_zmqSocketBase();

  // Binds or connects to the endpoint. On failure the socket is closed and
  // std::runtime_error with the wrapper's launch-failure text is thrown.
  void launch();

  // The raw socket handle; null after close(), a failed launch() or a move.
  void* get() const noexcept { return socket_; }
  const std::string& endpoint() const noexcept { return endpoint_; }

  // zmq_close when open; the launched flag becomes false. Never throws.
  void close() noexcept;

  // True only when open, launched, and the endpoint is not empty.
  explicit operator bool() const noexcept { return socket_ != nullptr && launched_ && !endpoint_.empty(); }

  // The failure texts of one wrapper type.
  struct texts {
    const char* create;
    const char* bind;
    const char* connect;
  };

 protected:
  // Creates a socket of `type` in `context`; throws texts.create + error.
  px_zmqSocketBase(void* context, std::string endpoint, int type, bool connect, const texts& failureTexts);

  // CURVE server set-up with a 40-character Z85 secret key (no-op when the key
  // is empty). Closes the socket and throws on any failure.
  void makeCurveServer(const std::string& secretKey);
  // CURVE client set-up towards a server with a 40-character Z85 public key,
  // using a freshly generated client key pair (no-op when the key is empty).
  void makeCurveClient(const std::string& serverPublicKey);

 private:
  // Closes the socket and throws `prefix` followed by the current ZeroMQ
  // error text (or `prefix` alone when withErrorText is false).
  [[noreturn]] void closeAndThrow(const char* prefix, bool withErrorText = true);
  void setOption(int option, const void* value, std::size_t length, const char* failurePrefix);

  std::string endpoint_;
  void* socket_ = nullptr;
  bool connect_ = false;
  bool launched_ = false;
  const texts* texts_;
};

// PAIR socket: launch() connects when `connect` is true, else binds.
class px_zmqPairSocket : public px_zmqSocketBase {
 public:
  px_zmqPairSocket(void* context, std::string endpoint, bool connect);
};

// DEALER socket, bound by launch().
class px_zmqDealerSocket : public px_zmqSocketBase {
 public:
  px_zmqDealerSocket(void* context, std::string endpoint);
};

// ROUTER socket, bound by launch(); a CURVE server when `serverSecretKey` is
// not empty ("The server secret key length is not 40 bytes" unless it has 40
// characters).
class px_zmqRouterSocket : public px_zmqSocketBase {
 public:
  px_zmqRouterSocket(void* context, std::string endpoint, const std::string& serverSecretKey);
};

// REQ socket, connected by launch(); a CURVE client with a key pair of its own
// when `serverPublicKey` is not empty ("The server public key length is not
// 40 bytes" unless it has 40 characters).
class px_zmqReqSocket : public px_zmqSocketBase {
 public:
  px_zmqReqSocket(void* context, std::string endpoint, const std::string& serverPublicKey);
};

// REP socket: launch() connects when `connect` is true, else binds; a CURVE
// server when `serverSecretKey` is not empty.
class px_zmqRepSocket : public px_zmqSocketBase {
 public:
  px_zmqRepSocket(void* context, std::string endpoint, bool connect, const std::string& serverSecretKey);
};
