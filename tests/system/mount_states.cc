// mount_states: the replay guest's side of the states the host checks, in
// one process that stays up, so that a state that only needs its digest
// costs the emulated guest no process at all (each costs it about 10 ms).
//
//   mount_states serve DEVICE TYPE MOUNT STORE
//   mount_states digest MOUNT STORE [--mounts FILE] [--counts FILE]
//
// serve: for each state, prints "@@ ready" and reads a line from standard
// input (the console). "check": the host has written the next state onto
// DEVICE; the guest's cached blocks of it are dropped, it is mounted at
// MOUNT as TYPE ("@@ mounted"), and the digest of STORE is printed ("@@
// digest HEX", or "@@ digest none" when it cannot be taken; store_digest.h).
// Then it reads one more line: "check" leaves the store mounted and exits
// with status 3, for /init to run the store checks, unmount and come back;
// anything else unmounts it ("@@ error umount" when that fails) and prints
// "@@ checked". A mount that fails prints "@@ error mount" and exits with
// status 4 (/init shows the kernel's messages and comes back). Any other
// first line, or the end of input, ends it with status 0.
//
// digest: prints the digest of STORE on the file system mounted at MOUNT,
// or "none"; --mounts reads the mount table from FILE, --counts the file
// system's counts from FILE ("blocks N N N inodes N N") instead of statfs.
// This is how the digest is tested on made-up stores, with no machine.
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "store_digest.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kCheckAsked = 3;
constexpr int kMountFailed = 4;

// One line to the console, written whole at once.
void Say(const std::string& text) {
  std::string line = "@@ " + text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The next line of standard input, read a byte at a time so that nothing
// after it is taken from /init; false at the end of input.
bool ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !line->empty();
    if (c == '\n') return true;
    if (c != '\r') *line += c;
  }
}

// The data disk's clean cached blocks are dropped, so that the mount reads
// the state the host has just written, not the one before it.
bool DropCaches() {
  int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, "1\n", 2) == 2;
  return close(fd) == 0 && ok;
}

int Serve(const char* device, const char* type, const char* mount_point,
          const char* store) {
  const system_test::DigestSources sources = system_test::SystemSources();
  std::string command;
  for (;;) {
    Say("ready");
    if (!ReadLine(&command) || command != "check") return kDone;
    if (!DropCaches()) Say("error drop caches");
    if (mount(device, mount_point, type, 0, nullptr) != 0) {
      Say("error mount");
      return kMountFailed;
    }
    Say("mounted");
    std::string digest;
    if (!system_test::StoreDigest(sources, mount_point, store, &digest)) {
      digest = "none";
    }
    Say("digest " + digest);
    if (!ReadLine(&command)) return kDone;
    if (command == "check") return kCheckAsked;
    if (umount(mount_point) != 0) Say("error umount");
    Say("checked");
  }
}

// The counts in `file`, "blocks N N N inodes N N"; false when it cannot be
// read or holds anything else.
bool ReadCounts(const std::string& file, system_test::FsCounts* c) {
  FILE* f = fopen(file.c_str(), "re");
  if (f == nullptr) return false;
  char text[256];
  const bool got = fgets(text, sizeof(text), f) != nullptr;
  if (fclose(f) != 0 || !got) return false;
  uint64_t* fields[] = {&c->blocks, &c->free_blocks, &c->available_blocks,
                        &c->inodes, &c->free_inodes};
  const char* words[] = {"blocks", nullptr, nullptr, "inodes", nullptr};
  char* at = text;
  for (size_t i = 0; i < 5; ++i) {
    if (words[i] != nullptr) {
      while (*at == ' ') ++at;
      const size_t length = strlen(words[i]);
      if (strncmp(at, words[i], length) != 0) return false;
      at += length;
    }
    char* end = nullptr;
    errno = 0;
    *fields[i] = strtoull(at, &end, 10);
    if (end == at || errno != 0) return false;
    at = end;
  }
  return *at == '\n' || *at == '\0';
}

int Digest(int argc, char** argv) {
  system_test::DigestSources sources = system_test::SystemSources();
  for (int i = 4; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--mounts") == 0) {
      sources.mount_table = argv[i + 1];
    } else if (strcmp(argv[i], "--counts") == 0) {
      std::string file = argv[i + 1];
      sources.counts = [file](const std::string&, system_test::FsCounts* c) {
        return ReadCounts(file, c);
      };
    } else {
      return kUsage;
    }
  }
  if (argc % 2 != 0) return kUsage;
  std::string digest;
  if (!system_test::StoreDigest(sources, argv[2], argv[3], &digest)) {
    digest = "none";
  }
  printf("%s\n", digest.c_str());
  return fflush(stdout) == 0 ? kDone : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && strcmp(argv[1], "serve") == 0) {
    return Serve(argv[2], argv[3], argv[4], argv[5]);
  }
  if (argc >= 4 && strcmp(argv[1], "digest") == 0) {
    int status = Digest(argc, argv);
    if (status != kUsage) return status;
  }
  static const char kUsageText[] =
      "usage: mount_states serve DEVICE TYPE MOUNT STORE\n"
      "       mount_states digest MOUNT STORE [--mounts FILE] "
      "[--counts FILE]\n";
  if (fputs(kUsageText, stderr) < 0) return kFailed;
  return kUsage;
}
