// The station's steps of nvram_provision (RunStation, provision_run.h) run
// in this process over the stand-in store in a temporary directory, its
// file-system seam (a read that fails or returns other bytes, a write that
// fails), a fixed clock, a log and the lock. Every case checks the whole
// verdict, and that the device key is in neither the verdict nor the log.
// The built command as a process is provision_process_test's.
#include "provision_run.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bounded_read.h"
#include "expected_output.h"
#include "expected_verdict.h"
#include "forwarding_fs.h"
#include "identity.h"
#include "process_store.h"
#include "provision_lock.h"
#include "provision_log.h"
#include "record_store.h"
#include "records.h"
#include "station_modes.h"
#include "store_fs.h"
#include "store_lock.h"
#include "temp_dir.h"
#include "tool_output.h"
#include "tool_runner.h"

namespace nvram_test {
namespace {

using nvram_posix::PosixFs;
using nvram_posix::StoreFs;
using nvram_standin::RecordStore;

// `text` with every occurrence of `key` replaced by as many '*'.
std::string Masked(std::string text, const std::string& key) {
  for (size_t at = 0; (at = text.find(key, at)) != std::string::npos;
       at += key.size()) {
    text.replace(at, key.size(), std::string(key.size(), '*'));
  }
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The fixed clock of the in-process runs, and how its entries open.
constexpr time_t kClock = 1797399000;  // 2026-12-16T05:30:00Z
time_t FixedClock() { return kClock; }
std::string Entry(const std::string& what, const std::string& tag = "") {
  return "2026-12-16T05:30:00Z nvram_provision" +
         (tag.empty() ? "" : " tag=" + tag) + ": " + what;
}

// The stop flag of the in-process runs: asked before each step and between
// the write's calls; `stop_at` is the number of the call that first says
// stop (-1: never), and `on_stop_call` sees each call's number.
int stop_at = -1;
int stop_calls = 0;
std::function<void(int)> on_stop_call;
bool TestStop() {
  const int call = stop_calls++;
  if (on_stop_call) on_stop_call(call);
  return stop_at >= 0 && call >= stop_at;
}

// The way out of a run in a thread of the test that does not end when it
// should: its stop flag says stop, and a signal whose handler does nothing
// (installed without SA_RESTART) ends a blocked call with EINTR, so that
// the run asks the flag. Sent again until the run's log ends (`log_fd`
// reads end of file); a run that does not end within the guard even so is
// a test that cannot go on: it says so and aborts, rather than hang.
std::atomic<bool> abandon_run{false};
bool RunAbandoned() { return abandon_run.load(); }
void Interrupts(int /*signo*/) {}
void AbandonRun(std::thread* run, int log_fd) {
  struct sigaction action = {};
  action.sa_handler = Interrupts;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  abandon_run = true;
  const Clock::time_point deadline = Clock::now() + Guard();
  ReadSoFar rest;
  while (!rest.ended && Clock::now() < deadline) {
    pthread_kill(run->native_handle(), SIGUSR1);
    rest = ReadToEnd(log_fd, Clock::now() + std::chrono::milliseconds(100));
  }
  if (!rest.ended) {
    fprintf(stderr, "the run in the test's thread cannot be ended\n");
    abort();
  }
}

// The stand-in's file system with faults of the read and the write steps
// and of the lock: record files that cannot be opened (the helper reads a
// record through the descriptor the store opens), a Wi-Fi record whose
// address's last byte changes once it is published (a store that does not
// keep what it acknowledged), record writes that fail (their rename), a
// flock that fails, a lock file that is never found again.
class StepFs final : public ForwardingFs {
 public:
  bool fail_record_opens = false;
  bool alter_wifi = false;
  bool fail_renames = false;
  bool fail_flock = false;
  // Every stat of a path that follows a link (the lock's check against its
  // path) finds nothing; the look-up before an open does not follow one.
  bool stat_gone = false;

 private:
  static bool EndsWith(const std::string& path, const std::string& end) {
    return path.size() >= end.size() &&
           path.compare(path.size() - end.size(), end.size(), end) == 0;
  }
  bool Before(Call& call) override {
    if ((call.kind == Kind::kOpen && fail_record_opens &&
         EndsWith(*call.path, ".bin")) ||
        (call.kind == Kind::kRename && fail_renames) ||
        (call.kind == Kind::kFlock && fail_flock)) {
      errno = EIO;
      return false;
    }
    if (call.kind == Kind::kStat && call.flags == 0 && stat_gone) {
      errno = ENOENT;
      return false;
    }
    return true;
  }
  void After(const Call& call, long result) override {
    if (call.kind != Kind::kRename || result != 0 || !alter_wifi ||
        !EndsWith(*call.to, std::string("/") + kWifiFile)) {
      return;
    }
    const int fd = open(call.to->c_str(), O_RDWR | O_CLOEXEC);
    unsigned char byte = 0;
    const off_t at = static_cast<off_t>(kWifiMacOffset + kAddressSize - 1);
    if (fd >= 0 && pread(fd, &byte, 1, at) == 1) {
      byte ^= 1;
      EXPECT_EQ(pwrite(fd, &byte, 1, at), 1);
    }
    if (fd >= 0) close(fd);
  }
};

// ---------------------------------------------------------------------------
// The station's steps in this process.

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stop_at = -1;
    stop_calls = 0;
    on_stop_call = nullptr;
    UseStore(store_.path(), PosixFs());
  }
  void TearDown() override {
    nvram_standin::SetProcessStoreForTesting(nullptr);
    on_stop_call = nullptr;
  }

  void UseStore(const std::string& dir, StoreFs& fs) {
    nvram_standin::SetProcessStoreForTesting(nullptr);
    record_store_ = std::make_unique<RecordStore>(dir, fs);
    nvram_standin::SetProcessStoreForTesting(record_store_.get());
    store_dir_ = dir;
    fs_ = &fs;
  }

  // Stores `id` as "-w" does.
  void Store(const Identity& id) {
    OutputCapture capture;
    DoWrite(id.type, id.ConfigString().c_str());
    ASSERT_EQ(capture.Take(), SuccessOutput(id));
  }
  // What "-r" prints now.
  std::string Report() {
    OutputCapture capture;
    DoRead();
    return capture.Take();
  }

  struct Outcome {
    ProvisionVerdict verdict;
    std::string log;   // the whole log
    std::string err;   // what the log's failure wrote
    off_t input_read;  // how far standard input was read
  };

  // Runs the steps for `request`; `input` is standard input, for CONFIG
  // "-". `log_path` empty: a log of the test's own.
  Outcome Run(const ProvisionRequest& request, const std::string& input = "",
              const std::string& tag = "", std::string log_path = "") {
    if (log_path.empty()) log_path = work_ / "log";
    unlink((work_ / "log").c_str());
    stop_calls = 0;
    const int input_fd = open(work_.path().c_str(), O_RDWR | O_TMPFILE, 0600);
    EXPECT_GE(input_fd, 0);
    EXPECT_TRUE(WriteAll(input_fd, input));
    lseek(input_fd, 0, SEEK_SET);
    const int err_fd = open(work_.path().c_str(), O_RDWR | O_TMPFILE, 0600);
    Outcome outcome;
    {
      ProvisionLog log(ProvisionLog::OpenForAppend(log_path), log_path, tag,
                       FixedClock, err_fd);
      ProvisionLock lock(*fs_, store_dir_, kStoreHolderNote);
      StationSeams seams = {&log, &lock, input_fd, TestStop};
      seams.waker = waker_;
      outcome.verdict = RunStation(request, seams);
    }
    outcome.input_read = lseek(input_fd, 0, SEEK_CUR);
    close(input_fd);
    outcome.log = FileExists(log_path) && log_path != "/dev/full"
                      ? ReadFileOrDie(log_path)
                      : "";
    outcome.err = ReadAll(err_fd);
    close(err_fd);
    return outcome;
  }

  // The checks of every run: the status and the whole verdict; the key in
  // neither the verdict nor the log, whose last entry is the verdict.
  static void ExpectVerdict(const Outcome& outcome, int status,
                            const std::string& line, const std::string& key) {
    EXPECT_EQ(outcome.verdict.status, status);
    EXPECT_EQ(outcome.verdict.line, line);
    ASSERT_FALSE(key.empty());
    EXPECT_FALSE(Contains(outcome.verdict.line, key));
    EXPECT_FALSE(Contains(outcome.log, key)) << outcome.log;
    if (!outcome.log.empty()) {
      const std::string last = ": " + line + "\n";
      ASSERT_GE(outcome.log.size(), last.size());
      EXPECT_EQ(outcome.log.substr(outcome.log.size() - last.size()), last);
    }
  }

  static ProvisionRequest Request(
      const std::string& product, const std::string& config,
      const std::vector<std::string>& options = {}) {
    ProvisionRequest request;
    request.product = product;
    request.config = config;
    for (const std::string& option : options) {
      if (option == "--verify-only") request.verify_only = true;
      if (option == "--replace") request.replace = true;
    }
    return request;
  }

  TempDir store_;
  TempDir work_;
  std::string store_dir_;
  StoreFs* fs_ = nullptr;
  // What wakes the runs' waits: nothing (no timer in this process), unless
  // a test gives a descriptor.
  WaitWaker waker_ = {nullptr, -1};
  std::unique_ptr<RecordStore> record_store_;
};

// A run on the test's store, and what it must answer.
struct StoreCase {
  const char* name;
  // The store before the run: fresh, holding `stored`, or a path where no
  // store can be (under a regular file).
  enum Store { kFresh, kHolding, kUnmakeable } store = kFresh;
  std::vector<std::string> options;
  std::string product;
  Identity id;          // the identity the configuration string carries
  ConfigFields fields;  // its fields as sent
  Identity stored;      // for kHolding
  int status;
  std::string result;
  std::string extra;        // fields after the serial number in the verdict
  bool holds_id;            // the store holds `id` afterwards
  bool from_input = false;  // CONFIG "-", the string on standard input
};

std::vector<StoreCase> StoreCases() {
  std::vector<StoreCase> cases;
  // A pass for every product.
  for (uint32_t type = 0; type < PRODUCT_TYPE_TOTAL; ++type) {
    const Identity id = MakeIdentity(3 + static_cast<int>(type),
                                     static_cast<PRODUCT_TYPE_T>(type));
    cases.push_back({"pass",
                     StoreCase::kFresh,
                     {},
                     id.ProductWord(),
                     id,
                     id.Fields(),
                     {},
                     kProvisioned,
                     "provisioned",
                     Addresses(id),
                     true});
  }
  const Identity a = MakeIdentity(21);
  const Identity b = MakeIdentity(22);
  // Upper-case addresses are stored and read back in lower case: equal.
  ConfigFields upper = a.Fields();
  for (std::string* text : {&upper.bt, &upper.wifi}) {
    for (char& ch : *text) {
      if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
    }
  }
  cases.push_back({"upper_case_addresses",
                   StoreCase::kFresh,
                   {},
                   "cadmira",
                   a,
                   upper,
                   {},
                   kProvisioned,
                   "provisioned",
                   Addresses(a),
                   true});
  // A device that holds another identity is not written over; with
  // --replace it is. The same identity again is written, as a retry after
  // an interrupt needs.
  cases.push_back({"over_another_identity",
                   StoreCase::kHolding,
                   {},
                   "cadmira",
                   a,
                   a.Fields(),
                   b,
                   kOccupied,
                   "occupied",
                   "held=" + b.sn,
                   false});
  cases.push_back({"over_another_identity",
                   StoreCase::kHolding,
                   {"--replace"},
                   "cadmira",
                   a,
                   a.Fields(),
                   b,
                   kProvisioned,
                   "provisioned",
                   Addresses(a),
                   true});
  cases.push_back({"same_identity_again",
                   StoreCase::kHolding,
                   {},
                   "cadmira",
                   a,
                   a.Fields(),
                   a,
                   kProvisioned,
                   "provisioned",
                   Addresses(a),
                   true});
  cases.push_back({"verify_only",
                   StoreCase::kHolding,
                   {"--verify-only"},
                   "cadmira",
                   a,
                   a.Fields(),
                   a,
                   kProvisioned,
                   "verified",
                   Addresses(a),
                   true});
  cases.push_back({"verify_only_other_identity",
                   StoreCase::kHolding,
                   {"--verify-only"},
                   "cadmira",
                   a,
                   a.Fields(),
                   b,
                   kMismatch,
                   "mismatch",
                   "field=serial,version,bt-address,wifi-address,flag,key",
                   false});
  cases.push_back({"verify_only_fresh_store",
                   StoreCase::kFresh,
                   {"--verify-only"},
                   "cadmira",
                   a,
                   a.Fields(),
                   {},
                   kReadFailed,
                   "read-failed",
                   "",
                   false});
  // What the check refuses, before any write, with the reason: the pattern
  // (a cadmira serial for vornak), a version outside the window, with
  // --verify-only as without; a word that names no product is not shown.
  ConfigFields low_version = a.Fields();
  low_version.ver = "000001";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{},
        std::vector<std::string>{"--verify-only"}}) {
    const StoreCase::Store store =
        options.empty() ? StoreCase::kFresh : StoreCase::kHolding;
    for (const auto& [word, shown, fields, reason] :
         {std::tuple<std::string, std::string, ConfigFields, std::string>{
              "vornak", "vornak", a.Fields(), "serial"},
          {"tessil", "tessil", a.Fields(), "serial"},
          {"cadmiro", "", a.Fields(), "product"},
          {"nonsense", "", a.Fields(), "product"},
          {"cadmira", "cadmira", low_version, "version"}}) {
      StoreCase c{
          "refused",       store, options,  word,      a,
          fields,          a,     kRefused, "refused", "reason=" + reason,
          !options.empty()};
      c.name = shown.empty() ? "refused_product" : "refused";
      cases.push_back(c);
    }
  }
  // The key on no command line: the string on standard input.
  cases.push_back({"config_from_input",
                   StoreCase::kHolding,
                   {"--replace"},
                   "cadmira",
                   a,
                   a.Fields(),
                   b,
                   kProvisioned,
                   "provisioned",
                   Addresses(a),
                   true,
                   true});
  cases.push_back({"verify_only_from_input",
                   StoreCase::kHolding,
                   {"--verify-only"},
                   "cadmira",
                   a,
                   a.Fields(),
                   a,
                   kProvisioned,
                   "verified",
                   Addresses(a),
                   true,
                   true});
  // A store that cannot be made: its lock cannot be made there either, and
  // nothing runs; not the string.
  cases.push_back({"unmakeable_store",
                   StoreCase::kUnmakeable,
                   {},
                   "cadmira",
                   a,
                   a.Fields(),
                   {},
                   kNoLock,
                   "no-lock",
                   "reason=io",
                   false});
  cases.push_back({"unmakeable_store",
                   StoreCase::kUnmakeable,
                   {"--replace"},
                   "cadmira",
                   a,
                   a.Fields(),
                   {},
                   kNoLock,
                   "no-lock",
                   "reason=io",
                   false});
  return cases;
}

TEST_F(StationTest, AnswersEachCase) {
  for (const StoreCase& c : StoreCases()) {
    const std::string name = std::string(c.name) + "_" + c.product +
                             (c.options.empty() ? "" : "_" + c.options[0]);
    SCOPED_TRACE(name);
    TempDir store;
    std::string dir = store.path();
    if (c.store == StoreCase::kUnmakeable) {
      WriteFileOrDie(store / "file", "");
      dir = store / "file/store";
    }
    UseStore(dir, PosixFs());
    if (c.store == StoreCase::kHolding) Store(c.stored);
    const Outcome outcome = Run(
        Request(c.product, c.from_input ? "-" : c.fields.Joined(), c.options),
        c.from_input ? c.fields.Joined() + "\n" : "");
    const std::string product = c.extra == "reason=product" ? "" : c.product;
    // The serial number is shown once the check has accepted the string.
    const bool checked = c.status != kRefused && c.status != kNoLock;
    ExpectVerdict(outcome, c.status,
                  Verdict(c.result, product, checked ? c.id.sn : "", c.extra),
                  c.id.key);
    if (c.holds_id) {
      EXPECT_EQ(Report(), ReadReport(c.id));
    } else if (c.store == StoreCase::kHolding) {
      EXPECT_EQ(Report(), ReadReport(c.stored));
    }
    // Nothing is written, and no lock taken, for a string refused.
    if (!checked && c.store == StoreCase::kFresh) {
      EXPECT_EQ(ListDir(dir), std::vector<std::string>{});
    }
  }
}

// The log: after what it held before, an entry at the start, one for each
// step with its whole output, the key masked, and the verdict; each opens
// with the time in UTC and the station's tag when given.
TEST_F(StationTest, LogsEveryStepWithTheKeyMasked) {
  const Identity id = MakeIdentity(31);
  const std::string log = work_ / "station.log";
  WriteFileOrDie(log, "earlier line\n");
  const Outcome provisioned =
      Run(Request("cadmira", "-"), id.ConfigString() + "\n", "st7.slot-2", log);
  const std::string verdict =
      Verdict("provisioned", "cadmira", id.sn, Addresses(id));
  ExpectVerdict(provisioned, kProvisioned, verdict, id.key);
  const Outcome verified = Run(
      Request("cadmira", id.ConfigString(), {"--verify-only"}), "", "", log);
  const std::string verified_line =
      Verdict("verified", "cadmira", id.sn, Addresses(id));
  ExpectVerdict(verified, kProvisioned, verified_line, id.key);
  const std::string tag = "st7.slot-2";
  const std::string report = Masked(ReadReport(id), id.key);
  EXPECT_EQ(verified.log,
            "earlier line\n" + Entry("start product=cadmira\n", tag) +
                Entry("nvram_helper -c cadmira\nCheck NVRAM Success\n", tag) +
                Entry("identity held\n", tag) + "product info:\n" +
                Entry("nvram_helper -w cadmira\n", tag) + SuccessOutput(id) +
                Entry("nvram_helper -r\n", tag) + report +
                Entry(verdict + "\n", tag) +
                Entry("start product=cadmira verify-only\n") +
                Entry("nvram_helper -c cadmira\nCheck NVRAM Success\n") +
                Entry("nvram_helper -r\n") + report +
                Entry(verified_line + "\n"));
  EXPECT_EQ(provisioned.err, "");
}

// A key the check refuses is not masked: a one-character key would star
// every such character of the log. The check's answer is logged as it is.
TEST_F(StationTest, MasksTheKeyOnlyOnceTheCheckAcceptsIt) {
  const Identity id = MakeIdentity(33);
  Store(id);
  ConfigFields fields = id.Fields();
  fields.key = "e";
  const Outcome outcome =
      Run(Request("cadmira", fields.Joined(), {"--verify-only"}));
  const std::string verdict = Verdict("refused", "cadmira", "", "reason=key");
  ExpectVerdict(outcome, kRefused, verdict, id.key);
  EXPECT_EQ(outcome.log,
            Entry("start product=cadmira verify-only\n") +
                Entry("nvram_helper -c cadmira\n"
                      "key: Regex Not Match, Check NVRAM Failed\n") +
                Entry(verdict + "\n"));
}

// A log that takes no byte (/dev/full opens, every write fails): the steps
// are made, the verdict is the true one, and the failure is told once.
TEST_F(StationTest, LogThatCannotBeWritten) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const Identity id = MakeIdentity(32);
  const Identity other = MakeIdentity(34);
  struct FullCase {
    const char* name;
    std::vector<std::string> options;
    std::string product;
    const Identity* stored;  // nullptr: a fresh store
    int status;
    std::string line;
    const Identity* holds;  // what the store holds afterwards
  };
  const std::vector<FullCase> cases = {
      {"pass",
       {},
       "cadmira",
       nullptr,
       kProvisioned,
       Verdict("provisioned", "cadmira", id.sn, Addresses(id)),
       &id},
      {"refused",
       {},
       "tessil",
       &other,
       kRefused,
       Verdict("refused", "tessil", "", "reason=serial"),
       &other},
      {"mismatch",
       {"--verify-only"},
       "cadmira",
       &other,
       kMismatch,
       Verdict("mismatch", "cadmira", id.sn,
               "field=serial,version,bt-address,wifi-address,flag,key"),
       &other},
  };
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    UseStore(store.path(), PosixFs());
    if (c.stored != nullptr) Store(*c.stored);
    const Outcome outcome = Run(
        Request(c.product, id.ConfigString(), c.options), "", "", "/dev/full");
    EXPECT_EQ(outcome.verdict.status, c.status);
    EXPECT_EQ(outcome.verdict.line, c.line);
    EXPECT_EQ(outcome.err, "nvram_provision: cannot append to /dev/full\n");
    EXPECT_EQ(Report(), ReadReport(*c.holds));
  }
}

// What is wrong with the string's bytes, the product word or the fields is
// refused (status 7) with its reason, and logged; the check's entry only
// for what the line rules and the product word cannot tell. Nothing of the
// string is shown, nothing is written, and no lock is taken.
TEST_F(StationTest, RefusesDataFaultsWithTheReason) {
  const Identity id = MakeIdentity(39);
  const ConfigFields f = id.Fields();
  const std::string config = id.ConfigString();
  const std::string five =
      f.sn + "," + f.ver + "," + f.bt + "," + f.wifi + "," + f.key;
  const auto with = [&f](int index, const std::string& value) {
    ConfigFields g = f;
    std::string* const fields[6] = {&g.sn,   &g.ver,  &g.bt,
                                    &g.wifi, &g.flag, &g.key};
    *fields[index] = value;
    return g.Joined();
  };
  struct DataCase {
    const char* name;
    bool from_input;
    std::string config;  // the argument, or standard input
    std::string reason;
    std::string checked;  // the check's line, when the check ran
    std::string product = "cadmira";
  };
  const auto regex = [](const std::string& word) {
    return word + ": Regex Not Match, Check NVRAM Failed\n";
  };
  const std::vector<DataCase> cases = {
      {"five_fields", false, five, "field-count", ""},
      {"seven_fields", false, config + ",x", "field-count", ""},
      {"empty_config", false, "", "field-count", ""},
      {"empty_line", true, "\n", "field-count", ""},
      {"no_input", true, "", "lines", ""},
      {"line_break", false, config + "\n", "lines", ""},
      {"line_break_inside", false,
       f.sn + "\n," + f.ver + "," + f.bt + "," + f.wifi + "," + f.flag + "," +
           f.key,
       "lines", ""},
      {"nul", true,
       config.substr(0, 30) + std::string(1, '\0') + config.substr(30) + "\n",
       "bad-byte", ""},
      {"control_byte", false, config.substr(0, 30) + "\x1b" + config.substr(30),
       "bad-byte", ""},
      {"cr_inside", true, f.sn + "\r," + config.substr(f.sn.size() + 1) + "\n",
       "bad-byte", ""},
      {"too_long", true, config + std::string(4097 - config.size(), 'f') + "\n",
       "too-long", ""},
      // The key first: refused by the serial number's rule, and the key is
      // shown nowhere.
      {"key_first", true,
       f.key + "," + f.ver + "," + f.bt + "," + f.wifi + "," + f.flag + "," +
           f.sn + "\n",
       "serial", regex("serial")},
      {"binary_garbage", true, std::string("\x89PNG\x1a\x01,,,,,\n"),
       "bad-byte", ""},
      {"high_bytes", true, "\xe9" + config + "\n", "serial", regex("serial")},
      // Every field's reason word, as the check names it.
      {"version", false, with(1, "12345"), "version", regex("version")},
      {"bt_address", false, with(2, "aa:bb:cc:dd:ee"), "bt-address",
       regex("bt-address")},
      {"wifi_address", false, with(3, "aa:bb:cc:dd:ee:fg"), "wifi-address",
       regex("wifi-address")},
      {"flag", false, with(4, f.flag + "0"), "flag", regex("flag")},
      {"key", false, with(5, f.key.substr(1)), "key", regex("key")},
      // The line rules come before the product word, which comes before
      // the fields; a word that is no product is not shown.
      {"unknown_product", false, config, "product", "", "cadmiro"},
      {"unknown_product_five_fields", false, five, "field-count", "",
       "cadmiro"},
      {"config_in_product_slot", false, config, "product", "", config},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    UseStore(store.path(), PosixFs());
    const Outcome outcome =
        Run(Request(c.product, c.from_input ? "-" : c.config),
            c.from_input ? c.config : "");
    const std::string shown = c.product == "cadmira" ? "cadmira" : "";
    const std::string verdict =
        Verdict("refused", shown, "", "reason=" + c.reason);
    ExpectVerdict(outcome, kRefused, verdict, id.key);
    EXPECT_EQ(outcome.log,
              Entry("start product=" + shown + "\n") +
                  (c.checked.empty()
                       ? ""
                       : Entry("nvram_helper -c cadmira\n") + c.checked) +
                  Entry(verdict + "\n"));
    EXPECT_FALSE(Contains(outcome.log, f.sn));
    EXPECT_EQ(ListDir(store.path()), std::vector<std::string>{});
  }
}

// Standard input is read to the line's first LF and no further, and a line
// with no end is read no further than the bound: the rest stays unread.
TEST_F(StationTest, ReadsOneLineAndNoMore) {
  const Identity id = MakeIdentity(40);
  const std::string line = id.ConfigString() + "\n";
  const Outcome two = Run(Request("cadmira", "-"), line + "second line\n");
  ExpectVerdict(two, kProvisioned,
                Verdict("provisioned", "cadmira", id.sn, Addresses(id)),
                id.key);
  EXPECT_EQ(two.input_read, static_cast<off_t>(line.size()));
  const Outcome megabyte =
      Run(Request("cadmira", "-"), std::string(1 << 20, '7'));
  ExpectVerdict(megabyte, kRefused,
                Verdict("refused", "cadmira", "", "reason=too-long"), id.key);
  EXPECT_EQ(megabyte.input_read, static_cast<off_t>(kConfigLineMax + 1));
}

// A line ended by CR LF, as another system writes it, passes as one ended
// by LF; from standard input and on the command line.
TEST_F(StationTest, CarriageReturnEndsTheLine) {
  const Identity id = MakeIdentity(40);
  for (const bool from_input : {true, false}) {
    SCOPED_TRACE(from_input ? "CONFIG -" : "CONFIG on the command line");
    TempDir store;
    UseStore(store.path(), PosixFs());
    const Outcome outcome =
        Run(Request("cadmira", from_input ? "-" : id.ConfigString() + "\r"),
            from_input ? id.ConfigString() + "\r\n" : "");
    ExpectVerdict(outcome, kProvisioned,
                  Verdict("provisioned", "cadmira", id.sn, Addresses(id)),
                  id.key);
    EXPECT_EQ(Report(), ReadReport(id));
  }
}

// The store's faults, through its file-system seam: a write that fails, a
// read back that fails, a read back that differs from what the store
// acknowledged, and a read of the identity held that fails (never taken
// for an empty device).
TEST_F(StationTest, StoreFaultsThroughTheSeam) {
  const Identity id = MakeIdentity(41);
  Identity wifi = id;
  wifi.wifi[5] ^= 1;
  struct SeamCase {
    const char* name;
    std::vector<std::string> options;
    std::function<void(StepFs&)> arm;  // before the run
    // The stop call before which record opens start to fail (-1: none). The
    // stop flag is asked before each step: input, once the input is in,
    // check, lock, the identity held (not with --replace), the write and
    // between its four calls, the read back.
    int fail_reads_at;
    int status;
    std::string line;
    std::string write_end;  // how the write's entry ends, when it ran
  };
  const std::vector<SeamCase> cases = {
      {"write_fails",
       {"--replace"},
       [](StepFs& fs) { fs.fail_renames = true; },
       -1,
       kWriteFailed,
       Verdict("write-failed", "cadmira", id.sn),
       "Write NVRAM Failed\n"},
      {"read_back_fails",
       {"--replace"},
       nullptr,
       9,
       kReadFailed,
       Verdict("read-failed", "cadmira", id.sn),
       "Write NVRAM Success\n"},
      // Published, then changed: the store says it wrote what it did not
      // keep.
      {"read_back_differs",
       {"--replace"},
       [](StepFs& fs) { fs.alter_wifi = true; },
       -1,
       kMismatch,
       Verdict("mismatch", "cadmira", id.sn, "field=wifi-address"),
       "Write NVRAM Success\n"},
      {"held_unreadable",
       {},
       [](StepFs& fs) { fs.fail_record_opens = true; },
       -1,
       kReadFailed,
       Verdict("read-failed", "cadmira", id.sn, "step=check"),
       ""},
  };
  for (const SeamCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    StepFs fs;
    UseStore(store.path(), PosixFs());
    Store(MakeIdentity(42));
    UseStore(store.path(), fs);
    if (c.arm) c.arm(fs);
    on_stop_call = [&fs, &c](int call) {
      if (call == c.fail_reads_at) fs.fail_record_opens = true;
    };
    const Outcome outcome =
        Run(Request("cadmira", id.ConfigString(), c.options));
    ExpectVerdict(outcome, c.status, c.line, id.key);
    if (c.status == kMismatch) {
      EXPECT_TRUE(Contains(outcome.log, "WIFIMAC: " + AddressText(wifi.wifi)))
          << outcome.log;
    }
    const std::string write_entry = Entry("nvram_helper -w cadmira\n");
    EXPECT_EQ(Contains(outcome.log, write_entry), !c.write_end.empty());
    if (!c.write_end.empty()) {
      // The write's entry ends where the next entry begins.
      const size_t next =
          outcome.log.find("\n" + Entry(""), outcome.log.find(write_entry) + 1);
      ASSERT_NE(next, std::string::npos);
      EXPECT_EQ(
          outcome.log.substr(next + 1 - c.write_end.size(), c.write_end.size()),
          c.write_end);
    }
    fs.fail_record_opens = fs.alter_wifi = fs.fail_renames = false;
    if (c.status == kReadFailed) {
      // The store holds what was written, or what it held.
      EXPECT_EQ(Report(),
                ReadReport(c.write_end.empty() ? MakeIdentity(42) : id));
    }
  }
}

// The read of the identity held: another serial number is not written
// over; the same one, an empty one or none at all (a fresh device) is.
// Only the serial number counts: the rest may be a half-written identity.
TEST_F(StationTest, IdentityHeld) {
  const Identity id = MakeIdentity(43);
  const Identity other = MakeIdentity(47);
  const std::string passed =
      Verdict("provisioned", "cadmira", id.sn, Addresses(id));
  const std::vector<std::tuple<const char*, std::string, int, std::string>>
      cases = {
          {"held_other", other.InfoText(), kOccupied,
           Verdict("occupied", "cadmira", id.sn, "held=" + other.sn)},
          {"held_same", id.InfoText(), kProvisioned, passed},
          {"held_same_serial", id.sn + ":" + other.flag + ":" + other.key,
           kProvisioned, passed},
          {"held_text_without_serial", ":" + id.flag + ":x", kProvisioned,
           passed},
          {"held_other_text", "garbage text", kOccupied,
           Verdict("occupied", "cadmira", id.sn, "held=garbage?text")},
          // The serial number ReadInfo gives, whole: not CONFIG's, though
          // its first line is.
          {"held_serial_with_line_break",
           id.sn + "\nX:" + id.flag + ":" + id.key, kOccupied,
           Verdict("occupied", "cadmira", id.sn, "held=" + id.sn + "?X")},
      };
  for (const auto& [name, text, status, line] : cases) {
    SCOPED_TRACE(name);
    TempDir store;
    UseStore(store.path(), PosixFs());
    Store(other);
    const std::string info = store / kInfoFile;
    WriteFileOrDie(info, WithInfoText(ReadFileOrDie(info), text));
    const Outcome outcome = Run(Request("cadmira", id.ConfigString()));
    ExpectVerdict(outcome, status, line, id.key);
    // The key held is masked in the entry of its read.
    EXPECT_FALSE(Contains(outcome.log, other.key)) << outcome.log;
    if (status == kOccupied) {
      EXPECT_FALSE(Contains(outcome.log, "nvram_helper -w"));
    } else {
      EXPECT_EQ(Report(), ReadReport(id));
    }
  }
}

// A key the device reports that differs from the one given is masked in
// the log too, and both keys are shown nowhere.
TEST_F(StationTest, MasksTheKeyReadBackToo) {
  const Identity id = MakeIdentity(44);
  Identity other_key = id;
  other_key.key[0] = other_key.key[0] == '0' ? '1' : '0';
  other_key.key[71] = other_key.key[71] == '0' ? '1' : '0';
  Store(other_key);
  const Outcome outcome =
      Run(Request("cadmira", id.ConfigString(), {"--verify-only"}));
  ExpectVerdict(outcome, kMismatch,
                Verdict("mismatch", "cadmira", id.sn, "field=key"), id.key);
  EXPECT_FALSE(Contains(outcome.log, other_key.key));
  EXPECT_TRUE(Contains(outcome.log, "KEY: " + std::string(72, '*') + "\n"));
}

// A stop asked for (INT, TERM or HUP) is heeded before each step and
// between the write's calls, never inside a call: the verdict names the
// step, the log holds the steps before it, whole, and the verdict.
TEST_F(StationTest, StopsBetweenTheSteps) {
  const Identity id = MakeIdentity(45);
  const std::string start = Entry("start product=cadmira\n");
  const std::string checked =
      start + Entry("nvram_helper -c cadmira\nCheck NVRAM Success\n");
  const std::string held =
      checked + Entry("identity held\n") + "product info:\n";
  const std::string head = WriteHead(id.type) + AddressEchoes(id);
  struct StopCase {
    int at;  // the stop call that says stop
    const char* step;
    bool serial_shown;
    std::string logged;  // before the verdict
  };
  const std::vector<StopCase> cases = {
      {0, "input", false, start},
      // Once the line is in: a stop that came while it was read decides.
      {1, "input", false, start},
      // The check is made before the lock, and logged once it is held.
      {2, "check", false, start},
      {3, "lock", false, start},
      {4, "check", true, checked},
      {5, "write", true, held},
      // Between the write's calls: what it printed so far is logged.
      {6, "write", true,
       held + Entry("nvram_helper -w cadmira: stopped\n") + head},
      {7, "write", true,
       held + Entry("nvram_helper -w cadmira: stopped\n") + head +
           WifiMacLine(id) + "\n"},
      {10, "read", true,
       held + Entry("nvram_helper -w cadmira\n") + SuccessOutput(id)},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.at);
    TempDir store;
    UseStore(store.path(), PosixFs());
    stop_calls = 0;
    stop_at = c.at;
    const Outcome outcome =
        Run(Request("cadmira", "-"), id.ConfigString() + "\n");
    stop_at = -1;
    const std::string verdict =
        Verdict("interrupted", "cadmira", c.serial_shown ? id.sn : "",
                std::string("step=") + c.step);
    ExpectVerdict(outcome, kInterrupted, verdict, id.key);
    EXPECT_EQ(outcome.log, c.logged + Entry(verdict + "\n"));
  }
}

// The provisioning lock held as another run holds it: flock(2) on the
// store's directory, for the object's lifetime.
class HeldStoreDir {
 public:
  explicit HeldStoreDir(const std::string& dir)
      : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << dir << ": " << strerror(errno);
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0) << strerror(errno);
  }
  ~HeldStoreDir() { Release(); }
  HeldStoreDir(const HeldStoreDir&) = delete;
  HeldStoreDir& operator=(const HeldStoreDir&) = delete;
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The lock: a run that finds it held logs once whose it is, as the
// holder's note tells, and waits for it; with --wait 0 it does not wait,
// and answers busy. A note left by a run that is gone holds no lock: it is
// taken at once, and the note made anew.
TEST_F(StationTest, WaitsForTheLockOrIsBusy) {
  const Identity id = MakeIdentity(36);
  const std::string note = store_dir_ + "/" + kStoreHolderNote;
  WriteFileOrDie(note, "4242\n");
  {
    HeldStoreDir holder(store_dir_);
    ProvisionRequest request = Request("cadmira", id.ConfigString());
    request.wait_seconds = 0;
    const Outcome busy = Run(request);
    const std::string verdict = Verdict("busy", "cadmira", "", "holder=4242");
    ExpectVerdict(busy, kBusy, verdict, id.key);
    EXPECT_EQ(busy.log, Entry("start product=cadmira\n") +
                            Entry("waits for the run of process 4242\n") +
                            Entry(verdict + "\n"));
    EXPECT_EQ(ListDir(store_dir_), std::vector<std::string>{kStoreHolderNote});

    // Without --wait: it waits until the holder lets go. The log is a
    // pipe, so that the test sees the wait begin, and its end: the log's
    // writing end closes with the run.
    int log_pipe[2];
    ASSERT_EQ(pipe2(log_pipe, O_CLOEXEC), 0);
    ProvisionVerdict waited;
    abandon_run = false;
    std::thread run([&] {
      ProvisionLog log(log_pipe[1], "pipe", "", FixedClock, -1);
      ProvisionLock lock(PosixFs(), store_dir_, kStoreHolderNote);
      StationSeams seams = {&log, &lock, -1, RunAbandoned};
      waited = RunStation(Request("cadmira", id.ConfigString()), seams);
    });
    const std::string waits = Entry("waits for the run of process 4242\n");
    const ReadSoFar entries =
        ReadUntilContains(log_pipe[0], waits, Clock::now() + Guard());
    EXPECT_EQ(entries.text, Entry("start product=cadmira\n") + waits)
        << entries;
    EXPECT_EQ(ListDir(store_dir_), std::vector<std::string>{kStoreHolderNote});
    holder.Release();
    const ReadSoFar rest = ReadToEnd(log_pipe[0], Clock::now() + Guard());
    EXPECT_TRUE(rest.done) << "the run did not end once the lock was free: "
                           << rest;
    if (!rest.done) AbandonRun(&run, log_pipe[0]);
    run.join();
    close(log_pipe[0]);
    EXPECT_EQ(waited.line,
              Verdict("provisioned", "cadmira", id.sn, Addresses(id)));
  }
  // The holder notes itself; a run that is gone left its id there, and no
  // lock.
  EXPECT_EQ(ReadFileOrDie(note), std::to_string(getpid()) + "\n");
  WriteFileOrDie(note, "999999999\n");
  const Outcome again = Run(Request("cadmira", id.ConfigString()));
  ExpectVerdict(again, kProvisioned,
                Verdict("provisioned", "cadmira", id.sn, Addresses(id)),
                id.key);
  EXPECT_FALSE(Contains(again.log, "waits for"));
  EXPECT_EQ(ReadFileOrDie(note), std::to_string(getpid()) + "\n");
}

// The holder's note is read only when it is a regular file with one link
// of this user, and written only into a file the run made: a hard link to
// another file, a link, a FIFO or a directory at its name tells no holder
// (busy with "holder="), and a holder leaves the other file as it was.
// Nothing at the lock's old name, ".provision.lock", counts.
TEST_F(StationTest, HolderNoteOnlyOfItsOwn) {
  const Identity id = MakeIdentity(38);
  struct NoteCase {
    const char* name;
    std::function<void(const std::string& at, const std::string& victim)> make;
    bool note_made;  // the holder makes its note there
  };
  const auto hard_link = [](const std::string& at, const std::string& victim) {
    ASSERT_EQ(link(victim.c_str(), at.c_str()), 0) << strerror(errno);
  };
  const std::vector<NoteCase> cases = {
      {"hard_link", hard_link, true},
      {"link",
       [](const std::string& at, const std::string& victim) {
         ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
       },
       true},
      {"fifo",
       [](const std::string& at, const std::string&) {
         ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
       },
       true},
      {"directory",
       [](const std::string& at, const std::string&) {
         ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
       },
       false},
  };
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    UseStore(store.path(), PosixFs());
    const std::string victim = store / "victim";
    WriteFileOrDie(victim, "1234 victim\n");
    const std::string note = store / kStoreHolderNote;
    c.make(note, victim);
    c.make(store / ".provision.lock", victim);
    {
      HeldStoreDir holder(store.path());
      ProvisionRequest request = Request("cadmira", id.ConfigString());
      request.wait_seconds = 0;
      const Outcome busy = Run(request);
      ExpectVerdict(busy, kBusy, Verdict("busy", "cadmira", "", "holder="),
                    id.key);
      EXPECT_TRUE(Contains(busy.log, Entry("waits for the run of process \n")))
          << busy.log;
    }
    const Outcome held = Run(Request("cadmira", id.ConfigString()));
    ExpectVerdict(held, kProvisioned,
                  Verdict("provisioned", "cadmira", id.sn, Addresses(id)),
                  id.key);
    EXPECT_EQ(ReadFileOrDie(victim), "1234 victim\n");
    struct stat st = {};
    ASSERT_EQ(lstat(note.c_str(), &st), 0);
    if (c.note_made) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(ReadFileOrDie(note), std::to_string(getpid()) + "\n");
    } else {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
  }
}

// Bytes that come from the store are shown in the log as printable ASCII:
// a held product information text that holds line ends makes no line of
// its own, so it cannot forge an entry or a verdict in the log.
TEST_F(StationTest, StoreBytesEscapedInTheLog) {
  const Identity id = MakeIdentity(39);
  const Identity other = MakeIdentity(48);
  const std::string forged =
      "result=provisioned product=cadmira serial=CDM999999999999 "
      "bt-address=aa:bb:cc:dd:ee:ff wifi-address=02:a7:3c:f0:4d:5e";
  Store(other);
  const std::string info = store_dir_ + "/" + kInfoFile;
  WriteFileOrDie(info, WithInfoText(ReadFileOrDie(info),
                                    ":\n" + forged + "\r\n\x1b[2K\x7f\xff:"));
  const Outcome outcome = Run(Request("cadmira", id.ConfigString()));
  ExpectVerdict(outcome, kProvisioned,
                Verdict("provisioned", "cadmira", id.sn, Addresses(id)),
                id.key);
  EXPECT_TRUE(Contains(outcome.log, Entry("identity held\nproduct info::?" +
                                          forged + "???[2K??:\n")))
      << outcome.log;
  std::istringstream lines(outcome.log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("result=", 0), 0u) << line;
    for (const char c : line) {
      EXPECT_TRUE(c >= ' ' && c <= '~') << line;
    }
  }
}

// The store's own lock (".lock") held by another writer: a library call's
// wait for it ends, before the call changed anything, when --wait's time is
// up. The verdict is busy with the step, and the store is as it was: a
// fresh store's records are not made (the check's read), a stored
// identity is not written over (the write). The runs' waits are woken by a
// descriptor here, as a station without the signal timer would.
TEST_F(StationTest, StoreLockWaitEndsWithTheTime) {
  const Identity id = MakeIdentity(40);
  const Identity other = MakeIdentity(49);
  int wake[2];
  ASSERT_EQ(pipe2(wake, O_CLOEXEC), 0);
  struct Case {
    const char* name;
    bool stored;
    long seconds;
    const char* step;
  };
  for (const Case& c : {Case{"fresh_at_once", false, 0, "check"},
                        Case{"stored_at_once", true, 0, "write"},
                        Case{"stored_after_a_second", true, 1, "write"}}) {
    SCOPED_TRACE(c.name);
    TempDir store;
    UseStore(store.path(), PosixFs());
    if (c.stored) Store(other);
    const std::string before = c.stored ? Report() : "";
    const int held =
        open((store / kLockFile).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    waker_ = {nullptr, wake[0]};
    // A stored identity for rework: written over, once the lock is had.
    ProvisionRequest request =
        Request("cadmira", id.ConfigString(),
                c.stored ? std::vector<std::string>{"--replace"}
                         : std::vector<std::string>{});
    request.wait_seconds = c.seconds;
    // A wait that nothing ends would hang the test: past a bound, the
    // store's lock is let go of, and the verdict shows the fault.
    int done[2];
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    std::thread guard([&] {
      pollfd p = {done[0], POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) flock(held, LOCK_UN);
    });
    const auto began = std::chrono::steady_clock::now();
    const Outcome outcome = Run(request);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(write(done[1], "x", 1), 1);
    guard.join();
    close(done[0]);
    close(done[1]);
    close(held);
    const std::string verdict =
        Verdict("busy", "cadmira", id.sn, std::string("step=") + c.step);
    ExpectVerdict(outcome, kBusy, verdict, id.key);
    EXPECT_GE(took, std::chrono::seconds(c.seconds));
    if (c.stored) {
      EXPECT_TRUE(Contains(outcome.log, "nvram_helper -w cadmira: stopped\n"));
      EXPECT_EQ(Report(), before);
    } else {
      EXPECT_EQ(ListDir(store.path()),
                (std::vector<std::string>{kLockFile, kStoreHolderNote}));
    }
  }
  close(wake[0]);
  close(wake[1]);
}

// What can take no lock: a store path that is no directory, a directory
// replaced at every turn (its path never found again), a flock that fails:
// no-lock at once with the reason, and nothing run.
TEST_F(StationTest, NoLockWithTheReason) {
  const Identity id = MakeIdentity(37);
  {
    TempDir dir;
    const std::string file = dir / "store";
    WriteFileOrDie(file, "kept\n");
    UseStore(file, PosixFs());
    const Outcome outcome = Run(Request("cadmira", id.ConfigString()));
    const std::string verdict =
        Verdict("no-lock", "cadmira", "", "reason=not-a-file");
    ExpectVerdict(outcome, kNoLock, verdict, id.key);
    EXPECT_EQ(outcome.log,
              Entry("start product=cadmira\n") + Entry(verdict + "\n"));
    EXPECT_EQ(ReadFileOrDie(file), "kept\n");
  }
  for (const auto& [name, reason] :
       {std::pair<std::string, std::string>{"replaced", "replaced"},
        {"flock", "io"}}) {
    SCOPED_TRACE(name);
    TempDir store;
    StepFs fs;
    (name == "replaced" ? fs.stat_gone : fs.fail_flock) = true;
    UseStore(store.path(), PosixFs());
    fs_ = &fs;
    const Outcome outcome = Run(Request("cadmira", id.ConfigString()));
    ExpectVerdict(outcome, kNoLock,
                  Verdict("no-lock", "cadmira", "", "reason=" + reason),
                  id.key);
  }
}

}  // namespace
}  // namespace nvram_test
