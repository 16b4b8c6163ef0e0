// px_BLAKE2bHash: the 32-byte BLAKE2b-256 digest that names a stored file
// (all zero = no digest), with its 64-digit lower-case hex text. Copies are
// wiped when destroyed or moved from. Failures are std::invalid_argument.
// Wire form: a one-element MessagePack array holding bin 32.
//
// px_bitmap: 1024 bits, one per chunk of a file; chunk i is bit i % 64 of
// word i / 64. Indexes outside 0..1023 are ignored. Wire form: a one-element
// array holding an array of the 16 words.
//
// Thread safety: plain values; distinct objects may be used from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/px_msgpack_array.h"

class px_BLAKE2bHash {
 public:
  static constexpr std::size_t m_size = 32;

  px_BLAKE2bHash() = default;
  explicit px_BLAKE2bHash(const std::array<unsigned char, m_size>& bytes);
  explicit px_BLAKE2bHash(const std::vector<unsigned char>& bytes);
  explicit px_BLAKE2bHash(const unsigned char* bytes);
  // Exactly 64 hex digits, either case.
  explicit px_BLAKE2bHash(std::string_view hex);

  px_BLAKE2bHash(const px_BLAKE2bHash& other);
  px_BLAKE2bHash(px_BLAKE2bHash&& other) noexcept;
  px_BLAKE2bHash& operator=(const px_BLAKE2bHash& other);
  px_BLAKE2bHash& operator=(px_BLAKE2bHash&& other) noexcept;
  // A vector of the wrong size zeroes the digest, then throws.
  px_BLAKE2bHash& operator=(const std::vector<unsigned char>& bytes);
  ~px_BLAKE2bHash();

  void from_raw(const unsigned char* bytes);

  std::string to_string() const;
  const unsigned char* data() const { return m_bytes; }
  static constexpr std::size_t size() { return m_size; }

  bool operator==(const px_BLAKE2bHash& other) const;
  bool operator!=(const px_BLAKE2bHash& other) const { return !(*this == other); }
  bool operator<(const px_BLAKE2bHash& other) const;
  explicit operator bool() const;

  PX_MSGPACK_DEFINE_ARRAY(m_bytes);

 private:
  unsigned char m_bytes[m_size] = {};
};

class px_bitmap {
 public:
  static constexpr int m_bits = 1024;
  static constexpr int m_words = 16;

  px_bitmap() = default;

  void clear();
  void setTrue(int index);
  void setFalse(int index);
  bool check(int index) const;

  // Sets the lowest clear bit; a full map stays full.
  px_bitmap& operator++();
  px_bitmap operator++(int);

  bool all() const;
  bool none() const;
  int count() const;

  uint64_t* data() { return m_data; }
  const uint64_t* data() const { return m_data; }
  static constexpr std::size_t byte_size() { return sizeof(uint64_t) * m_words; }

  friend bool operator==(const px_bitmap&, const px_bitmap&) = default;

  // Written as [[w0, ..., w15]]. Reading accepts an inner array of at most 16
  // non-negative integers (an empty one included) and leaves the remaining
  // words as they were; anything else is msgpack::type_error.
  PX_MSGPACK_DEFINE_ARRAY(m_data);

 private:
  uint64_t m_data[m_words] = {};
};
