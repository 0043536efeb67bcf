// The digest of a recovered record store, as the replay guest reports it
// after the mount: it covers what the tool's behaviour depends on, the
// store's directory and everything in it, and the room left on its file
// system.
//
// The digest is the SHA-256 of a listing, then the SHA-256 of each regular
// file of the store in name order (the lock and temporary files too), in
// hexadecimal, one after the other. The listing holds:
//   - "mount <type> <options> ..." for the mount's line of the mount table
//     (everything after its mount point);
//   - "blocks <total> <free> <free to users> inodes <total> <free>", the
//     file system's own counts;
//   - the store: "no store", "store not a directory", or "regular file
//     <name>" for each entry when every entry is a regular file.
// A file's contents give its size. The modes, links and times of a store of
// regular files are left out (the tool sets a file's mode when it makes it,
// and never links), and so is the directory's own size (it may grow with
// entries and not shrink, which the tool cannot see). A store that holds
// anything else (not one the tool makes) is listed whole instead: every
// entry under it by path, type, mode, links, size and link target, and the
// SHA-256 of every regular file, sorted; then no file hashes follow.
//
// Reading anything of it may fail: then there is no digest, and the host
// checks the state rather than take it for another.
#ifndef NVRAM_SYSTEM_TEST_STORE_DIGEST_H_
#define NVRAM_SYSTEM_TEST_STORE_DIGEST_H_

#include <stdint.h>

#include <functional>
#include <string>

namespace system_test {

// The file system's counts of one mount, as statfs(2) gives them.
struct FsCounts {
  uint64_t blocks = 0, free_blocks = 0, available_blocks = 0;
  uint64_t inodes = 0, free_inodes = 0;
};

// Where the digest reads what is not in the store: the mount table, and the
// counts of the file system mounted at a path (false when they cannot be
// had). The guest reads /proc/mounts and statfs(2); tests give their own.
struct DigestSources {
  std::string mount_table = "/proc/mounts";
  std::function<bool(const std::string& mount, FsCounts* counts)> counts;
};

// The sources of a running system.
DigestSources SystemSources();

// The digest of the store `store` on the file system mounted at `mount`, in
// lower-case hexadecimal (a multiple of 64 digits); false when any of it
// could not be read.
bool StoreDigest(const DigestSources& sources, const std::string& mount,
                 const std::string& store, std::string* digest);

// SHA-256 of `data`, in lower-case hexadecimal.
std::string Sha256Hex(const std::string& data);

}  // namespace system_test

#endif  // NVRAM_SYSTEM_TEST_STORE_DIGEST_H_
