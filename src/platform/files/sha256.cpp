/*
 * Hashes bytes in blocks of 64 as they arrive. add() counts them and hands each full block to
 * block(), which mixes it into state_; bytes that do not fill a block wait in pending_. hex()
 * sends the padding and the message length through add() as well, then writes state_ out as text.
 * ofFile() runs that whole sequence over a file, up to 1 MiB at a time.
 */
#include "platform/files/sha256.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/failure.hpp"

namespace vozeraz {
namespace {

constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::block(const std::uint8_t* data) {
  std::uint32_t w[64];
  // Words are read high byte first whatever the machine's own order: bytes 61 62 63 80 make
  // 0x61626380.
  for (int i = 0; i < 16; ++i)
    w[i] = (std::uint32_t{data[4 * i]} << 24) | (std::uint32_t{data[4 * i + 1]} << 16) |
           (std::uint32_t{data[4 * i + 2]} << 8) | data[4 * i + 3];
  // Each further word is built from those 16, 15, 7 and 2 places before it, so they must be filled
  // in rising order.
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // These are copies: state_ has to keep its values from before the rounds until the sums at the
  // end.
  auto [a, b, c, d, e, f, g, h] = state_;
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    const std::uint32_t choice = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + s1 + choice + roundConstants[i] + w[i];
    const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + majority;
    // Moved from h towards a, so that each variable takes its neighbour's old value before that
    // one is overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const std::uint32_t added[8] = {a, b, c, d, e, f, g, h};
  for (int i = 0; i < 8; ++i) state_[i] += added[i];
}

void Sha256::add(std::span<const std::byte> bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t size = bytes.size();
  totalBytes_ += size;
  while (size > 0) {
    // Full blocks are hashed where they lie, without a copy, but only while nothing is pending:
    // earlier bytes must go first.
    if (pendingBytes_ == 0 && size >= 64) {
      block(data);
      data += 64;
      size -= 64;
      continue;
    }
    // With 60 bytes pending and 10 new ones, 4 complete the block and the other 6 wait for the
    // next.
    const std::size_t take = std::min(size, 64 - pendingBytes_);
    std::memcpy(pending_.data() + pendingBytes_, data, take);
    pendingBytes_ += take;
    data += take;
    size -= take;
    if (pendingBytes_ == 64) {
      block(pending_.data());
      pendingBytes_ = 0;
    }
  }
}

std::string Sha256::hex() {
  // Taken before the padding goes through add(), which counts it too.
  const std::uint64_t bits = totalBytes_ * 8;
  std::uint8_t padding[72] = {0x80};
  // Fills up to 56 bytes past a multiple of 64, leaving 8 for the length. With 3 pending it is 53,
  // one block in all; with 56 pending it is 64, which runs into a second block and, with the
  // length, uses all 72 bytes of the array.
  const std::size_t padBytes = (pendingBytes_ < 56 ? 56 : 120) - pendingBytes_;
  for (int i = 0; i < 8; ++i) padding[padBytes + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  const std::uint64_t total = totalBytes_;
  add(std::as_bytes(std::span(padding, padBytes + 8)));
  totalBytes_ = total;
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // Highest four bits first, leading zeros kept, so the text has 64 characters.
  for (const std::uint32_t word : state_)
    for (int shift = 28; shift >= 0; shift -= 4) text += digits[(word >> shift) & 0xF];
  return text;
}

std::string Sha256::ofFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure("cannot read " + file.string() + ": " + std::strerror(errno));
  Sha256 hash;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and ends the loop, but gcount() still tells how many
    // bytes it got.
    hash.add(std::as_bytes(std::span(buffer.data(), static_cast<std::size_t>(in.gcount()))));
  }
  // Reaching the end sets the fail bit as well, so only bad() tells a read error from a normal
  // end.
  if (in.bad()) throw Failure("cannot read " + file.string());
  return hash.hex();
}

}  // namespace vozeraz
