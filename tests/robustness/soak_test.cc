// The soak: a program that keeps libnvramhelper.so.1 for its whole life, as
// a daemon on the device does, and calls every operation of NVRamHelper in
// long runs, clean and with the store's file-system calls failing. It
// includes only the public header and links the shared library; the
// library's NVRAM and file-operation calls, left to the loader as on the
// device, are served by the stand-in linked into this program, so that a
// run can swap in a store whose calls fail (SetProcessStoreForTesting).
//
// A round runs each sequence of kSequences three times: on the process's
// own store (NVRAM_STORE_DIR), checking every result, every output byte for
// byte and every value read back; on a fresh store in a directory of its
// own whose file-system call number n fails with EIO (n goes through every
// call of the sequence, one a round, then a turn in which the lock is never
// taken); and again on that store once its calls no longer fail, checked as
// the first. After round 1 standard input is closed, so that descriptor 0
// goes to whatever the library opens first. After every call:
//  - the process's open descriptors are those it had before the first
//    call, plus at most one lock file per store in use, and that one is the
//    store's ".lock" as it is now (not one removed since);
//  - the stores hold no temporary file (but the one whose removal the fault
//    refused; a fresh store removes it at its first use);
// and after every round the live allocations (counted by this program's
// operator new and delete) are no more than after round 1 plus a small
// fixed bound, and each backup holds its record files.
//
// Usage: soak_test [--calls N]. Without --calls it runs until every call
// of every sequence has failed once; with it, until N operations were
// called (1000000 for the documented figures). It prints its figures on
// one line and exits 1 on any violation (the first few are printed).
#include "mw/utils/NVRamHelper"

#include <fcntl.h>
#include <ftw.h>
#include <malloc.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "backup_image.h"
#include "fault_fs.h"
#include "open_descriptors.h"
#include "process_store.h"
#include "record_store.h"

// --- Allocations, counted ----------------------------------------------------
// Every operator new and delete of the process (the library's and the C++
// runtime's included: the loader binds theirs to these) goes through here.

namespace {

std::atomic<long> live_allocations{0};
std::atomic<long> live_bytes{0};

void* Allocate(size_t size) {
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  live_allocations.fetch_add(1, std::memory_order_relaxed);
  live_bytes.fetch_add(static_cast<long>(malloc_usable_size(p)),
                       std::memory_order_relaxed);
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  live_allocations.fetch_sub(1, std::memory_order_relaxed);
  live_bytes.fetch_sub(static_cast<long>(malloc_usable_size(p)),
                       std::memory_order_relaxed);
  free(p);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }

namespace nvram_test {
namespace {

using kelo_middleware::NVRamHelper;
using nvram_standin::RecordStore;

// Live allocations may exceed those after the first round by this much:
// room for a container of the stand-in that reaches a larger capacity once.
constexpr long kAllocationBound = 8;
constexpr long kByteBound = 4096;
// And the resident size by this much, for what malloc keeps (not checked
// under AddressSanitizer, whose quarantine grows by design).
constexpr long kResidentBoundKib = 2048;
// Violations printed in full; the rest are counted.
constexpr int kPrintedViolations = 10;

// Whether this build runs under AddressSanitizer, whose quarantine makes the
// resident size grow by design.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

long ResidentKib() {
  FILE* statm = fopen("/proc/self/statm", "re");
  if (statm == nullptr) return -1;
  long size = 0, resident = -1;
  if (fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = -1;
  fclose(statm);
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double Seconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void RemoveTree(const std::string& path) {
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  nvram_posix::PosixFs().ListDir(dir, "", &names);
  return names;
}

bool ReadFile(const std::string& path, std::string* bytes) {
  // Far more than any store file holds.
  constexpr size_t kMaxSize = 1 << 20;
  return nvram_standin::ReadWholeFile(nvram_posix::PosixFs(), AT_FDCWD, path,
                                      kMaxSize,
                                      bytes) == nvram_standin::FileRead::kRead;
}

std::string Hex(const unsigned char* bytes) {
  char text[18];
  snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0],
           bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
  return text;
}

class Soak {
 public:
  Soak(std::string process_dir, std::string fault_dir)
      : process_dir_(std::move(process_dir)),
        fault_dir_(std::move(fault_dir)) {}

  // --- Within a sequence --------------------------------------------------

  // One call of a public operation, which returns its result (a read gives
  // -1 when it returned 1 but the value read back is not `expected`'s).
  // Checked against `expected` and the whole output `out` where the run is
  // checked; the descriptors and the store after it always.
  template <typename Call>
  void Expect(const char* what, long expected, const std::string& out,
              Call call) {
    output_.clear();
    const long got = call();
    ++calls_;
    if (checked_ && (got != expected || output_ != out)) {
      Violation(std::string(what) + " returned " + std::to_string(got) +
                " and printed \"" + output_ + "\"; expected " +
                std::to_string(expected) + " and \"" + out + "\"");
    }
    CheckResources(what);
  }

  // A check of its own, where the run is checked.
  void Check(const char* what, bool holds) {
    if (checked_ && !holds) Violation(what);
  }

  // The directory of the store in use.
  const std::string& dir() const { return *dir_; }
  // A value of this round for sequence `row`, 1 to 999998.
  unsigned Value(unsigned row) const {
    return 1 + (round_ * 16 + row) % 999998;
  }
  void SetScratch(std::set<int> fds) { scratch_fds_ = std::move(fds); }

  static void Capture(void* context, const char* text, size_t length) {
    static_cast<Soak*>(context)->output_.append(text, length);
  }
  void RouteOutputHere() { NVRamHelper::SetOutputFunction(Capture, this); }

  // --- The run ------------------------------------------------------------

  // Runs until `calls` operations were called, or, when 0, until every
  // fault of the cycle has run. The figures go to standard output.
  int Run(long calls);

 private:
  struct Sequence;
  static const Sequence kSequences[];

  void RunSequence(const Sequence& sequence);
  // The sequence on a fresh store whose call `fault_at` fails (-1: none,
  // counting; -2: the lock is never taken), then again on that store with
  // nothing failing. Returns the number of file-system calls of the first
  // run.
  int RunFaulted(const Sequence& sequence, int fault_at);

  void CheckResources(const char* what);
  // What is wrong with the descriptors and the store now; empty when all
  // holds.
  std::string ResourceFaults() const;
  std::string MemoryFaults() const;
  // The backup in `dir` holds its record files.
  void CheckBackup(const std::string& dir);
  // The checks catch what they are there for: a descriptor and an
  // allocation held back by this program.
  bool ChecksWork();
  void Violation(const std::string& what);

  // The process store's directory (NVRAM_STORE_DIR), and the one of the
  // stores whose calls fail: apart, so that removing the one store
  // leaves the other's lock file in place.
  const std::string process_dir_;
  const std::string fault_dir_;
  const std::string* dir_ = &process_dir_;
  unsigned round_ = 0;
  long calls_ = 0;
  int violations_ = 0;
  bool checked_ = true;
  std::string output_;
  std::string context_;  // the sequence and fault of the current run
  std::map<int, std::string> descriptors_;  // before the first call
  std::set<int> scratch_fds_;               // this program's own, for now
  // A store whose calls fail is in use, and may keep its lock file open.
  bool fault_store_ = false;
  // A temporary file whose removal was refused by the fault.
  std::string refused_temp_;
  long allocations_ = 0;
  long bytes_ = 0;
};

// --- The sequences
// ------------------------------------------------------------

struct Soak::Sequence {
  const char* name;
  void (*run)(Soak& soak, unsigned value);
};

// Six address bytes of value `v`.
struct Address {
  explicit Address(unsigned v)
      : bytes{0x02,
              static_cast<unsigned char>(v >> 16),
              static_cast<unsigned char>(v >> 8),
              static_cast<unsigned char>(v),
              0x5a,
              static_cast<unsigned char>(v * 7)} {}
  const char* data() const { return reinterpret_cast<const char*>(bytes); }
  unsigned char bytes[6];
};

void WifiWriteRead(Soak& soak, unsigned v) {
  const Address mac(v);
  soak.Expect("WriteWifiMac", 1, "write wifi mac:" + Hex(mac.bytes),
              [&] { return NVRamHelper::WriteWifiMac(mac.data(), 6); });
  soak.Expect("ReadWifiMac", 1, "", [&]() -> long {
    char got[6] = {};
    const int result = NVRamHelper::ReadWifiMac(got, 6);
    return result == 1 && memcmp(got, mac.data(), 6) != 0 ? -1 : result;
  });
}

void BtWriteRead(Soak& soak, unsigned v) {
  const Address addr(v);
  soak.Expect("WriteBtAddr", 1, "",
              [&] { return NVRamHelper::WriteBtAddr(addr.data(), 6); });
  soak.Expect("ReadBtAddr", 1, "", [&]() -> long {
    char got[6] = {};
    const int result = NVRamHelper::ReadBtAddr(got, 6);
    return result == 1 && memcmp(got, addr.data(), 6) != 0 ? -1 : result;
  });
}

void ReadInfoAs(Soak& soak, const std::string& sn, const std::string& flag,
                const std::string& key) {
  soak.Expect(
      "ReadInfo", 1, "product info:" + sn + ":" + flag + ":" + key + "\n",
      [&]() -> long {
        std::string got_sn, got_flag, got_key;
        const int result = NVRamHelper::ReadInfo(got_sn, got_flag, got_key);
        const bool same = got_sn == sn && got_flag == flag && got_key == key;
        return result == 1 && !same ? -1 : result;
      });
}

void InfoWriteRead(Soak& soak, unsigned v) {
  const std::string sn = "SN" + std::to_string(1000000000u + v);
  const std::string flag = std::to_string(v % 2);
  const std::string key = "k:" + std::to_string(v * 31u);
  soak.Expect("WriteInfo", 1, "",
              [&] { return NVRamHelper::WriteInfo(sn, flag, key); });
  ReadInfoAs(soak, sn, flag, key);
  const unsigned version = 100001 + v % 899998;
  soak.Expect("WriteInfover", 1, "",
              [&] { return NVRamHelper::WriteInfover(version); });
  soak.Expect("ReadInfover", version,
              "info ver:" + std::to_string(version) + "\n",
              [&] { return static_cast<long>(NVRamHelper::ReadInfover()); });
}

void Custom1WriteRead(Soak& soak, unsigned v) {
  const unsigned byte = 1 + v % 255;
  const std::string size_line = "size 7,num 1,struct 7\n";
  soak.Expect("WriteVersion", 1, size_line,
              [&] { return NVRamHelper::WriteVersion(byte); });
  soak.Expect("ReadVersion", byte,
              "custom1 info:" + std::to_string(byte) + "\n",
              [&] { return static_cast<long>(NVRamHelper::ReadVersion()); });
  const std::string text = std::to_string(100000 + v % 900000);
  soak.Expect("WriteVersionStr", 1,
              "str " + text + " verint " + text + " verlen 6" + size_line,
              [&] { return NVRamHelper::WriteVersionStr(text); });
  soak.Expect("ReadVersionStr", 1, "custom1 info:" + text + "\n",
              [&]() -> long {
                std::string got;
                const int result = NVRamHelper::ReadVersionStr(got);
                return result == 1 && got != text ? -1 : result;
              });
}

// A record file lost: the next read restores it from the backup.
void LostRecordRestored(Soak& soak, unsigned v) {
  const Address mac(v);
  soak.Expect("WriteWifiMac", 1, "write wifi mac:" + Hex(mac.bytes),
              [&] { return NVRamHelper::WriteWifiMac(mac.data(), 6); });
  unlink((soak.dir() + "/42.bin").c_str());
  soak.Expect("ReadWifiMac (restored)", 1, "", [&]() -> long {
    char got[6] = {};
    const int result = NVRamHelper::ReadWifiMac(got, 6);
    return result == 1 && memcmp(got, mac.data(), 6) != 0 ? -1 : result;
  });
}

// The whole store lost, as by a reset: the next call makes it afresh.
void StoreRemoved(Soak& soak, unsigned v) {
  RemoveTree(soak.dir());
  const Address addr(v);
  soak.Expect("WriteBtAddr (new store)", 1, "",
              [&] { return NVRamHelper::WriteBtAddr(addr.data(), 6); });
  soak.Expect("ReadVersion (new store)", 53, "custom1 info:53\n",
              [&] { return static_cast<long>(NVRamHelper::ReadVersion()); });
}

// The lines go to a stream, then nowhere, then back to this program.
void OutputRouted(Soak& soak, unsigned v) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* stream = open_memstream(&buffer, &length);
  if (stream == nullptr) abort();
  soak.Expect("SetOutputStream", 1, "",
              [&] { return NVRamHelper::SetOutputStream(stream); });
  const unsigned version = 100001 + v % 899998;
  soak.Expect("WriteInfover (to a stream)", 1, "",
              [&] { return NVRamHelper::WriteInfover(version); });
  soak.Expect("ReadInfover (to a stream)", version, "",
              [&] { return static_cast<long>(NVRamHelper::ReadInfover()); });
  soak.Expect("SilenceOutput", 0, "", [&] {
    NVRamHelper::SilenceOutput();
    return 0;
  });
  const Address mac(v);
  soak.Expect("WriteWifiMac (silenced)", 1, "",
              [&] { return NVRamHelper::WriteWifiMac(mac.data(), 6); });
  soak.Expect("ReadInfover (silenced)", version, "",
              [&] { return static_cast<long>(NVRamHelper::ReadInfover()); });
  soak.Expect("SetOutputFunction", 1, "", [&] {
    return NVRamHelper::SetOutputFunction(Soak::Capture, &soak);
  });
  fclose(stream);
  soak.Check("the stream holds exactly the lines printed while routed to it",
             std::string(buffer, length) ==
                 "info ver:" + std::to_string(version) + "\n");
  free(buffer);
}

// Refused arguments open nothing and print nothing.
void Refused(Soak& soak, unsigned) {
  char five[5] = {};
  soak.Expect("ReadWifiMac (5 bytes)", 0, "",
              [&] { return NVRamHelper::ReadWifiMac(five, 5); });
  soak.Expect("WriteInfover(0)", 0, "",
              [&] { return NVRamHelper::WriteInfover(0); });
  soak.Expect("WriteInfo (empty part)", 0, "",
              [&] { return NVRamHelper::WriteInfo("SN1", "", "k"); });
  soak.Expect("WriteVersion(256)", 0, "",
              [&] { return NVRamHelper::WriteVersion(256); });
  soak.Expect("SetOutputStream(nullptr)", 0, "",
              [&] { return NVRamHelper::SetOutputStream(nullptr); });
}

// Another process holds the store lock: reads go on, a write waits for it.
void LockHeldElsewhere(Soak& soak, unsigned v) {
  const unsigned version = 100001 + v % 899998;
  soak.Expect("WriteInfover", 1, "",
              [&] { return NVRamHelper::WriteInfover(version); });
  int to_child[2], to_parent[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(to_parent, O_CLOEXEC) != 0)
    abort();
  const pid_t child = fork();
  if (child < 0) abort();
  if (child == 0) {
    // Holds the lock until told to let go, and 2 ms more; 10 s at most, in
    // case a read of the parent waits for it.
    const int fd = open((soak.dir() + "/.lock").c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const char held = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'h' : 'x';
    if (write(to_parent[1], &held, 1) != 1) _exit(2);
    struct pollfd go = {to_child[0], POLLIN, 0};
    if (poll(&go, 1, 10000) != 1) _exit(1);
    usleep(2000);
    _exit(0);
  }
  soak.SetScratch({to_child[0], to_child[1], to_parent[0], to_parent[1]});
  char held = 0;
  if (read(to_parent[0], &held, 1) != 1 || held != 'h') {
    fprintf(stderr, "soak_test: the second process could not take the lock\n");
    abort();
  }
  soak.Expect("ReadInfover (lock held elsewhere)", version,
              "info ver:" + std::to_string(version) + "\n",
              [&] { return static_cast<long>(NVRamHelper::ReadInfover()); });
  const char go = 'g';
  if (write(to_child[1], &go, 1) != 1) abort();
  const Address addr(v);
  soak.Expect("WriteBtAddr (waits for the lock)", 1, "",
              [&] { return NVRamHelper::WriteBtAddr(addr.data(), 6); });
  int status = 0;
  waitpid(child, &status, 0);
  soak.Check("the read did not wait for the lock",
             WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]})
    close(fd);
  soak.SetScratch({});
  soak.Expect("ReadBtAddr", 1, "", [&]() -> long {
    char got[6] = {};
    const int result = NVRamHelper::ReadBtAddr(got, 6);
    return result == 1 && memcmp(got, addr.data(), 6) != 0 ? -1 : result;
  });
}

const Soak::Sequence Soak::kSequences[] = {
    {"wifi", WifiWriteRead},
    {"bt", BtWriteRead},
    {"info", InfoWriteRead},
    {"custom1", Custom1WriteRead},
    {"lost record", LostRecordRestored},
    {"store removed", StoreRemoved},
    {"output routed", OutputRouted},
    {"refused", Refused},
    {"lock held elsewhere", LockHeldElsewhere},
};

// --- Checks
// -------------------------------------------------------------------

std::string Soak::ResourceFaults() const {
  std::string faults;
  // Each store may keep its lock file open between calls: one descriptor,
  // of the file that is there now.
  std::map<std::string, int> locks = {{process_dir_ + "/.lock", 1},
                                      {fault_dir_ + "/.lock", fault_store_}};
  for (const auto& open : OpenDescriptors()) {
    if (scratch_fds_.count(open.first)) continue;
    const auto before = descriptors_.find(open.first);
    if (before != descriptors_.end() && before->second == open.second) continue;
    const auto lock = locks.find(open.second);
    if (lock != locks.end() && lock->second-- > 0) continue;
    faults += "descriptor " + std::to_string(open.first) + " is open (" +
              open.second + ")\n";
  }
  for (const auto& before : descriptors_) {
    if (!IsOpen(before.first))
      faults += "descriptor " + std::to_string(before.first) + " was closed\n";
  }
  for (const std::string* dir : {&process_dir_, &fault_dir_}) {
    for (const std::string& name : NamesIn(*dir)) {
      if (name.compare(0, 5, ".tmp.") == 0 &&
          (dir != &fault_dir_ || name != refused_temp_))
        faults += "a temporary file is left in " + *dir + ": " + name + "\n";
    }
  }
  return faults;
}

void Soak::CheckResources(const char* what) {
  const std::string faults = ResourceFaults();
  if (!faults.empty()) Violation(std::string("after ") + what + ":\n" + faults);
}

std::string Soak::MemoryFaults() const {
  const long allocations = live_allocations.load() - allocations_;
  const long bytes = live_bytes.load() - bytes_;
  if (allocations <= kAllocationBound && bytes <= kByteBound) return "";
  return std::to_string(allocations) + " allocations (" +
         std::to_string(bytes) + " bytes) more are live than after round 1";
}

void Soak::CheckBackup(const std::string& dir) {
  std::string image;
  std::vector<nvram_standin::BackupEntry> entries;
  if (!ReadFile(dir + "/backup.bin", &image) ||
      !nvram_standin::DecodeBackup(image, &entries)) {
    Violation("the backup cannot be read or is not intact");
    return;
  }
  for (const nvram_standin::BackupEntry& entry : entries) {
    std::string record;
    if (!ReadFile(dir + "/" + std::to_string(entry.lid) + ".bin", &record) ||
        record != entry.bytes) {
      Violation("the backup's record " + std::to_string(entry.lid) +
                " is not the record file");
    }
  }
  if (entries.size() != 4) Violation("the backup does not hold four records");
}

bool Soak::ChecksWork() {
  const int extra = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const bool descriptor_found = !ResourceFaults().empty();
  close(extra);
  bool allocations_found;
  {
    std::vector<std::unique_ptr<int>> held;
    for (long i = 0; i <= kAllocationBound; ++i)
      held.push_back(std::make_unique<int>(0));
    allocations_found = !MemoryFaults().empty();
  }
  return descriptor_found && allocations_found && ResourceFaults().empty() &&
         MemoryFaults().empty();
}

void Soak::Violation(const std::string& what) {
  if (++violations_ <= kPrintedViolations)
    printf("VIOLATION in round %u, %s: %s\n", round_ + 1, context_.c_str(),
           what.c_str());
}

// --- The run
// ------------------------------------------------------------------

void Soak::RunSequence(const Sequence& sequence) {
  sequence.run(*this, Value(static_cast<unsigned>(&sequence - kSequences)));
}

int Soak::RunFaulted(const Sequence& sequence, int fault_at) {
  FaultFs fs(fault_dir_, fault_at < 0 ? -1 : fault_at, Fault::kEio);
  if (fault_at == -2) fs.FailAlways("Flock");
  int fs_calls = 0;
  dir_ = &fault_dir_;
  {
    RecordStore store(fault_dir_, fs);
    nvram_standin::SetProcessStoreForTesting(&store);
    fault_store_ = true;
    checked_ = fault_at == -1;
    RunSequence(sequence);
    fs_calls = fs.calls();
    const std::string faulted =
        fault_at >= 0 && fault_at < fs_calls ? fs.names()[fault_at] : "";
    // A removal that failed leaves its temporary file: the next store
    // removes it.
    if (faulted.compare(0, 12, "Unlink(.tmp.") == 0)
      refused_temp_ = faulted.substr(7, faulted.size() - 8);
    fs.Stop();
    checked_ = true;
    const std::string context = context_;
    context_ += ", then with nothing failing";
    RunSequence(sequence);
    context_ = context;
    nvram_standin::SetProcessStoreForTesting(nullptr);
  }
  fault_store_ = false;
  if (!refused_temp_.empty()) {
    {
      RecordStore sweep(fault_dir_, nvram_posix::PosixFs());
      sweep.Backup();
    }
    refused_temp_.clear();
    CheckResources("a fresh store's first use");
  }
  dir_ = &process_dir_;
  return fs_calls;
}

int Soak::Run(long calls) {
  // Before the first call: the descriptors the program has of its own.
  descriptors_ = OpenDescriptors();
  const double start = Seconds();
  const long resident_start = ResidentKib();
  const size_t descriptors_start = descriptors_.size();
  RouteOutputHere();

  const size_t count = sizeof(kSequences) / sizeof(kSequences[0]);
  // Round 1 warms up: the process store is made, and each sequence's calls
  // are counted on a fresh store.
  std::vector<int> fs_calls(count);
  for (size_t i = 0; i < count; ++i) {
    context_ = kSequences[i].name;
    RunSequence(kSequences[i]);
    context_ += std::string(" on a fresh store");
    fs_calls[i] = RunFaulted(kSequences[i], -1);
  }
  CheckBackup(process_dir_);
  CheckBackup(fault_dir_);
  allocations_ = live_allocations.load();
  bytes_ = live_bytes.load();
  const long resident_warm = ResidentKib();
  if (!ChecksWork()) Violation("the descriptor or allocation check is blind");
  // From now on standard input is closed, as a daemon's often is:
  // descriptor 0 goes to the first file that the library opens, the
  // process store's lock file being open already.
  close(STDIN_FILENO);
  descriptors_.erase(STDIN_FILENO);

  // Round r > 1 fails call r - 2 of each sequence; one turn more takes no
  // lock; then the faults begin again.
  long fault_cases = 0, cycle = 0;
  for (int n : fs_calls) cycle = std::max(cycle, static_cast<long>(n) + 1);
  for (round_ = 1;
       calls > 0 ? calls_ < calls : static_cast<long>(round_) <= cycle;
       ++round_) {
    for (size_t i = 0; i < count; ++i) {
      context_ = kSequences[i].name;
      RunSequence(kSequences[i]);
      const int turn = static_cast<int>((round_ - 1) % (fs_calls[i] + 1));
      const int fault_at = turn < fs_calls[i] ? turn : -2;
      context_ = std::string(kSequences[i].name) +
                 (fault_at == -2 ? " taking no lock"
                                 : " failing call " + std::to_string(turn));
      RunFaulted(kSequences[i], fault_at);
      ++fault_cases;
    }
    CheckBackup(process_dir_);
    CheckBackup(fault_dir_);
    const std::string memory = MemoryFaults();
    if (!memory.empty()) Violation(memory);
    if (!kSanitized && ResidentKib() > resident_warm + kResidentBoundKib)
      Violation("the resident size grew to " + std::to_string(ResidentKib()) +
                " KiB from " + std::to_string(resident_warm));
    if (violations_ > 100) break;
  }

  const double seconds = Seconds() - start;
  printf(
      "[  FIGURES ] soak: %ld calls in %u rounds, %.1f s (%.0f calls/s); %ld "
      "runs with a failing call (%s); descriptors %zu at start, %zu at end; "
      "live allocations %+ld (%+ld bytes) since round 1; resident %ld KiB at "
      "start, %ld after round 1, %ld at end; %d violations\n",
      calls_, round_, seconds, static_cast<double>(calls_) / seconds,
      fault_cases,
      static_cast<long>(round_) > cycle ? "every call of every sequence"
                                        : "not every call yet",
      descriptors_start, OpenDescriptors().size(),
      live_allocations.load() - allocations_, live_bytes.load() - bytes_,
      resident_start, resident_warm, ResidentKib(), violations_);
  return violations_ == 0 ? 0 : 1;
}

}  // namespace
}  // namespace nvram_test

int main(int argc, char** argv) {
  long calls = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
      calls = strtol(argv[++i], nullptr, 10);
    } else {
      fprintf(stderr, "usage: soak_test [--calls N]\n");
      return 2;
    }
  }
  // The store in memory where there is a tmpfs: a million calls sync a
  // million times.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string root = std::string(base) + "/nvram_soak.XXXXXX";
  if (mkdtemp(&root[0]) == nullptr) {
    perror("soak_test: mkdtemp");
    return 2;
  }
  const std::string dir = root + "/store";
  setenv("NVRAM_STORE_DIR", dir.c_str(), 1);
  int status;
  {
    nvram_test::Soak soak(dir, root + "/faulted");
    status = soak.Run(calls);
  }
  nvram_test::RemoveTree(root);
  return status;
}
