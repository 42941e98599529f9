// What a file holds and which file a name holds: its bytes' number and XXH3-128 hash (or the
// earlier form's 64-bit hash of our own, still read from old journals), and its inode and birth
// time. Reads go through readAllAt from the start to the end; nothing is written.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <xxhash.h>

#include "journal.h"

namespace fylo2::journal {

bool contentOf(int fd, Content& content) {
  struct State {
    XXH3_state_t* s = XXH3_createState();
    ~State() { XXH3_freeState(s); }
  } state;
  if (!state.s || XXH3_128bits_reset(state.s) != XXH_OK) {
    errno = ENOMEM;
    return false;
  }
  std::vector<unsigned char> buffer(std::size_t(1) << 20);
  uint64_t total = 0;
  for (off_t at = 0;;) {
    const long n = readAllAt(fd, buffer.data(), long(buffer.size()), at);
    if (n < 0) return false;
    XXH3_128bits_update(state.s, buffer.data(), std::size_t(n));
    total += uint64_t(n);
    at += n;
    if (n < long(buffer.size())) break;
  }
  const XXH128_hash_t h = XXH3_128bits_digest(state.s);
  content = {total, h.low64, h.high64, false};
  return true;
}

bool identityOf(int fd, Identity& identity) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return false;
  identity.ino = st.stx_ino;
  identity.born = (st.stx_mask & STATX_BTIME) ? int64_t(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec : 0;
  return true;
}

bool legacyContentOf(int fd, Content& content) {
  // Four lanes of 64 bits over 32-byte stripes, then the tail: fast enough to hash every new file
  // of a group once, and far from any chance of taking a user's edit for the group's bytes.
  constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull;
  auto rotl = [](uint64_t v, int r) { return (v << r) | (v >> (64 - r)); };
  auto round = [&](uint64_t lane, uint64_t word) { return rotl(lane + word * kP2, 31) * kP1; };
  uint64_t lanes[4] = {kP1 + kP2, kP2, 0, uint64_t(0) - kP1};
  std::vector<unsigned char> buffer(std::size_t(1) << 20);
  uint64_t total = 0;
  uint64_t tail = kP3;
  for (off_t at = 0;;) {
    const long n = readAllAt(fd, buffer.data(), long(buffer.size()), at);
    if (n < 0) return false;
    const std::size_t stripes = std::size_t(n) / 32;
    for (std::size_t s = 0; s < stripes; ++s)
      for (int l = 0; l < 4; ++l) {
        uint64_t word;
        std::memcpy(&word, buffer.data() + s * 32 + std::size_t(l) * 8, 8);
        lanes[l] = round(lanes[l], word);
      }
    for (std::size_t k = stripes * 32; k < std::size_t(n); ++k) tail = rotl(tail ^ (buffer[k] * kP3), 11) * kP1;
    total += uint64_t(n);
    at += n;
    if (n < long(buffer.size())) break;
  }
  uint64_t h = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18);
  for (uint64_t lane : lanes) h = (h ^ round(0, lane)) * kP1 + kP3;
  h ^= tail + total;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  content = {total, h, 0, true};
  return true;
}

}  // namespace fylo2::journal
