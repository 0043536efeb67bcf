// The recovered store's digest (store_digest.h): the listing, the files'
// hashes, and SHA-256 (FIPS 180-4) written out here, since the guest has no
// library for it.
#include "store_digest.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace system_test {
namespace {

class Sha256 {
 public:
  void Update(const unsigned char* data, size_t size) {
    length_ += size;
    while (size > 0) {
      size_t take = std::min(size, sizeof(block_) - used_);
      memcpy(block_ + used_, data, take);
      used_ += take;
      data += take;
      size -= take;
      if (used_ == sizeof(block_)) {
        Compress();
        used_ = 0;
      }
    }
  }

  std::string HexDigest() {
    uint64_t bits = length_ * 8;
    unsigned char pad = 0x80;
    Update(&pad, 1);
    pad = 0;
    while (used_ != 56) Update(&pad, 1);
    unsigned char tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = (bits >> (56 - 8 * i)) & 0xff;
    Update(tail, sizeof(tail));
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t word : state_) {
      for (int shift = 28; shift >= 0; shift -= 4) {
        hex += kHex[(word >> shift) & 0xf];
      }
    }
    return hex;
  }

 private:
  static uint32_t Rotate(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
  }

  void Compress() {
    static const uint32_t kRound[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
        0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
        0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
        0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
        0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
        0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
        0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
        0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t w[64];
    for (size_t i = 0; i < 16; ++i) {
      const unsigned char* word = block_ + 4 * i;
      w[i] = static_cast<uint32_t>(word[0]) << 24 |
             static_cast<uint32_t>(word[1]) << 16 |
             static_cast<uint32_t>(word[2]) << 8 | word[3];
    }
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 =
          Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 =
          Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) +
                    ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) +
                    ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
  }

  uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  size_t used_ = 0;
  uint64_t length_ = 0;
};

// The whole contents of the file at `path`; false when it cannot be read.
bool ReadFile(const std::string& path, std::string* contents) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  contents->clear();
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(fd);
      return got == 0;
    }
    contents->append(buffer, static_cast<size_t>(got));
  }
}

// The names in directory `dir` but "." and "..", sorted; false when it
// cannot be read.
bool ListNames(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  names->clear();
  errno = 0;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
  while (dirent* entry = readdir(d)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      names->push_back(entry->d_name);
    }
    errno = 0;
  }
  bool read_whole = errno == 0;
  closedir(d);
  std::sort(names->begin(), names->end());
  return read_whole;
}

const char* TypeName(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return "regular";
    case S_IFDIR:
      return "directory";
    case S_IFLNK:
      return "link";
    case S_IFIFO:
      return "fifo";
    case S_IFSOCK:
      return "socket";
    case S_IFCHR:
      return "character-device";
    case S_IFBLK:
      return "block-device";
    default:
      return "unknown";
  }
}

std::string EntryLine(const char* what, const std::string& path,
                      const struct stat& st) {
  char numbers[96];
  if (snprintf(numbers, sizeof(numbers), " %s %o %lu %lld",
               TypeName(st.st_mode), static_cast<unsigned>(st.st_mode & 07777),
               static_cast<unsigned long>(st.st_nlink),
               static_cast<long long>(st.st_size)) < 0) {
    numbers[0] = '\0';
  }
  std::string line = what;
  line += ' ';
  line += path;
  line += numbers;
  return line;
}

// `dir` + "/" + `name`.
std::string PathIn(const std::string& dir, const std::string& name) {
  std::string path = dir;
  path += '/';
  path += name;
  return path;
}

// Lines for everything under the store, each entry by its path from the
// store with its type, mode, links, size and link target, and each regular
// file's hash; in no order.
bool ListWhole(const std::string& store, std::vector<std::string>* lines) {
  std::vector<std::string> pending = {""};  // directories, from the store
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    const std::string dir = relative.empty() ? store : PathIn(store, relative);
    std::vector<std::string> names;
    if (!ListNames(dir, &names)) return false;
    for (const std::string& name : names) {
      const std::string path = PathIn(dir, name);
      const std::string rel = relative.empty() ? name : PathIn(relative, name);
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) return false;
      std::string line = EntryLine("entry", rel, st);
      if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof(target));
        if (n < 0 || static_cast<size_t>(n) == sizeof(target)) return false;
        line += " -> ";
        line.append(target, static_cast<size_t>(n));
      } else if (S_ISREG(st.st_mode)) {
        std::string contents;
        if (!ReadFile(path, &contents)) return false;
        std::string hash = "sha256 ";
        hash += Sha256Hex(contents);
        hash += ' ';
        hash += rel;
        lines->push_back(hash);
      } else if (S_ISDIR(st.st_mode)) {
        pending.push_back(rel);
      }
      lines->push_back(line);
    }
  }
  return true;
}

// The mount table's lines for `mount`, each as "mount " and what follows
// the mount point.
bool MountLines(const std::string& table, const std::string& mount,
                std::string* listing) {
  std::string text;
  if (!ReadFile(table, &text)) return false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t dir = line.find(' ');
    if (dir == std::string::npos) continue;
    size_t rest = line.find(' ', dir + 1);
    if (rest == std::string::npos) continue;
    if (line.compare(dir + 1, rest - dir - 1, mount) == 0) {
      *listing += "mount ";
      listing->append(line, rest + 1, std::string::npos);
      *listing += '\n';
    }
  }
  return true;
}

}  // namespace

std::string Sha256Hex(const std::string& data) {
  Sha256 sha;
  sha.Update(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return sha.HexDigest();
}

DigestSources SystemSources() {
  DigestSources sources;
  sources.counts = [](const std::string& mount, FsCounts* counts) {
    struct statfs st;
    if (statfs(mount.c_str(), &st) != 0) return false;
    counts->blocks = st.f_blocks;
    counts->free_blocks = st.f_bfree;
    counts->available_blocks = st.f_bavail;
    counts->inodes = st.f_files;
    counts->free_inodes = st.f_ffree;
    return true;
  };
  return sources;
}

bool StoreDigest(const DigestSources& sources, const std::string& mount,
                 const std::string& store, std::string* digest) {
  std::string listing;
  if (!MountLines(sources.mount_table, mount, &listing)) return false;
  FsCounts c;
  if (!sources.counts(mount, &c)) return false;
  char counts[160];
  if (snprintf(counts, sizeof(counts),
               "blocks %llu %llu %llu inodes %llu %llu\n",
               static_cast<unsigned long long>(c.blocks),
               static_cast<unsigned long long>(c.free_blocks),
               static_cast<unsigned long long>(c.available_blocks),
               static_cast<unsigned long long>(c.inodes),
               static_cast<unsigned long long>(c.free_inodes)) < 0) {
    return false;
  }
  listing += counts;

  std::vector<std::string> files;  // hashed after the listing, in order
  struct stat st;
  if (lstat(store.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    listing += "no store\n";
  } else if (!S_ISDIR(st.st_mode)) {
    listing += "store not a directory\n";
  } else {
    std::vector<std::string> names;
    if (!ListNames(store, &names)) return false;
    bool plain = true;
    for (const std::string& name : names) {
      struct stat entry;
      if (lstat(PathIn(store, name).c_str(), &entry) != 0) return false;
      if (!S_ISREG(entry.st_mode)) plain = false;
    }
    if (plain) {
      for (const std::string& name : names) {
        listing += "regular file ";
        listing += name;
        listing += '\n';
        files.push_back(PathIn(store, name));
      }
    } else {
      // The store's own line leaves out its size, as above.
      char own[64];
      if (snprintf(own, sizeof(own), "store %o %lu",
                   static_cast<unsigned>(st.st_mode & 07777),
                   static_cast<unsigned long>(st.st_nlink)) < 0) {
        return false;
      }
      std::vector<std::string> lines = {own};
      if (!ListWhole(store, &lines)) return false;
      std::sort(lines.begin(), lines.end());
      for (const std::string& line : lines) {
        listing += line;
        listing += '\n';
      }
    }
  }

  std::string result = Sha256Hex(listing);
  for (const std::string& path : files) {
    std::string contents;
    if (!ReadFile(path, &contents)) return false;
    result += Sha256Hex(contents);
  }
  *digest = result;
  return true;
}

}  // namespace system_test
