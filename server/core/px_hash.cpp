/*
 * Fills, compares and prints a 32-byte digest, and keeps a map of 1024 bits. Digest input arrives
 * as raw bytes, a vector or hex text, and a null pointer, a wrong vector size or a bad digit is
 * refused with an exception. The digest's storage is wiped through libsodium when its value is
 * moved away or its life ends. The map works on 64-bit words, and its single-bit methods check the
 * index before they touch a word.
 */
#include "server/core/px_hash.h"

#include <sodium.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace {

constexpr const char* kNullMessage = "Raw bytes pointer cannot be null.";
constexpr const char* kHexLengthMessage = "Hex string length must be exactly 64 characters.";
constexpr const char* kHexMessage = "Invalid hex string provided for px_BLAKE2bHash.";
constexpr const char* kVectorSizeMessage =
    "697f42e4_a092_4cdf_b15e_e392fc6cb77e:Vector size must be exactly 32 bytes.";

}  // namespace

px_BLAKE2bHash::px_BLAKE2bHash(const std::array<unsigned char, m_size>& bytes) {
  std::memcpy(m_bytes, bytes.data(), m_size);
}

px_BLAKE2bHash::px_BLAKE2bHash(const std::vector<unsigned char>& bytes) {
  if (bytes.size() != m_size) throw std::invalid_argument(kVectorSizeMessage);
  std::memcpy(m_bytes, bytes.data(), m_size);
}

px_BLAKE2bHash::px_BLAKE2bHash(const unsigned char* bytes) { from_raw(bytes); }

px_BLAKE2bHash::px_BLAKE2bHash(std::string_view hex) {
  if (hex.size() != 2 * m_size) throw std::invalid_argument(kHexLengthMessage);
  unsigned char decoded[m_size];
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_hex2bin stops at the first non-hex character and can still return
  // 0, so the byte count and the end position decide whether all 64 digits were read.
  if (sodium_hex2bin(decoded, m_size, hex.data(), hex.size(), nullptr, &length, &end) != 0 ||
      length != m_size || end != hex.data() + hex.size())
    throw std::invalid_argument(kHexMessage);
  std::memcpy(m_bytes, decoded, m_size);
  sodium_memzero(decoded, m_size);
}

px_BLAKE2bHash::px_BLAKE2bHash(const px_BLAKE2bHash& other) { std::memcpy(m_bytes, other.m_bytes, m_size); }

px_BLAKE2bHash::px_BLAKE2bHash(px_BLAKE2bHash&& other) noexcept {
  std::memcpy(m_bytes, other.m_bytes, m_size);
  // The moved-from digest becomes all zero, so its operator bool gives false.
  sodium_memzero(other.m_bytes, m_size);
}

px_BLAKE2bHash& px_BLAKE2bHash::operator=(const px_BLAKE2bHash& other) {
  if (this != &other) std::memcpy(m_bytes, other.m_bytes, m_size);
  return *this;
}

px_BLAKE2bHash& px_BLAKE2bHash::operator=(px_BLAKE2bHash&& other) noexcept {
  // Without this test a self-move would wipe the only copy of the digest.
  if (this != &other) {
    std::memcpy(m_bytes, other.m_bytes, m_size);
    sodium_memzero(other.m_bytes, m_size);
  }
  return *this;
}

px_BLAKE2bHash& px_BLAKE2bHash::operator=(const std::vector<unsigned char>& bytes) {
  if (bytes.size() != m_size) {
    sodium_memzero(m_bytes, m_size);
    throw std::invalid_argument(kVectorSizeMessage);
  }
  std::memcpy(m_bytes, bytes.data(), m_size);
  return *this;
}

// A compiler may drop a plain memset on an object about to die; sodium_memzero is made to survive
// that.
px_BLAKE2bHash::~px_BLAKE2bHash() { sodium_memzero(m_bytes, m_size); }

// The caller must supply 32 readable bytes, as only null is detected. memmove permits a source
// that overlaps this object, such as its own data().
void px_BLAKE2bHash::from_raw(const unsigned char* bytes) {
  if (bytes == nullptr) throw std::invalid_argument(kNullMessage);
  std::memmove(m_bytes, bytes, m_size);
}

std::string px_BLAKE2bHash::to_string() const {
  char hex[2 * m_size + 1];
  sodium_bin2hex(hex, sizeof hex, m_bytes, m_size);
  return std::string(hex, 2 * m_size);
}

bool px_BLAKE2bHash::operator==(const px_BLAKE2bHash& other) const {
  return std::memcmp(m_bytes, other.m_bytes, m_size) == 0;
}

// memcmp compares unsigned bytes from the first on, which is also the order of the lower-case hex
// texts.
bool px_BLAKE2bHash::operator<(const px_BLAKE2bHash& other) const {
  return std::memcmp(m_bytes, other.m_bytes, m_size) < 0;
}

px_BLAKE2bHash::operator bool() const {
  return std::any_of(std::begin(m_bytes), std::end(m_bytes), [](unsigned char b) { return b != 0; });
}

void px_bitmap::clear() { std::fill(std::begin(m_data), std::end(m_data), 0); }

void px_bitmap::setTrue(int index) {
  // Index 130 is bit 2 of word 2. The shifted 1 must be 64 bits wide because shifts go up to 63.
  if (index >= 0 && index < m_bits) m_data[index / 64] |= uint64_t{1} << (index % 64);
}

void px_bitmap::setFalse(int index) {
  if (index >= 0 && index < m_bits) m_data[index / 64] &= ~(uint64_t{1} << (index % 64));
}

bool px_bitmap::check(int index) const {
  return index >= 0 && index < m_bits && ((m_data[index / 64] >> (index % 64)) & 1) != 0;
}

px_bitmap& px_bitmap::operator++() {
  for (uint64_t& word : m_data) {
    if (word != ~uint64_t{0}) {
      // Adding 1 carries through the low set bits into the lowest clear one: 0101 + 1 is 0110, and
      // the OR gives 0111. A full word would wrap to 0 and gain nothing, hence the test above.
      word |= word + 1;
      break;
    }
  }
  return *this;
}

px_bitmap px_bitmap::operator++(int) {
  px_bitmap previous(*this);
  ++*this;
  return previous;
}

// The 16 words hold exactly 1024 bits, so no spare bits need masking here or in none() and
// count().
bool px_bitmap::all() const {
  return std::all_of(std::begin(m_data), std::end(m_data), [](uint64_t w) { return w == ~uint64_t{0}; });
}

bool px_bitmap::none() const {
  return std::all_of(std::begin(m_data), std::end(m_data), [](uint64_t w) { return w == 0; });
}

int px_bitmap::count() const {
  int total = 0;
  for (uint64_t word : m_data) total += std::popcount(word);
  return total;
}
