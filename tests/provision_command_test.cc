// The station's provisioning command, nvram_provision (tool/nvram_provision.sh
// as the build copies it beside the tool), run under each POSIX shell of the
// host: /bin/sh, bash and busybox sh. Against the built tool on a store in a
// temporary directory, against fake tools that print a chosen output or
// hang until a signal stops the command, and with command lines it must
// refuse. Every case checks the exit status, the whole of standard output
// (the one verdict line), and that the device key is in neither the output
// nor the log.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "expected_output.h"
#include "identity.h"
#include "temp_dir.h"
#include "tool_runner.h"

// NVRAM_PROVISION_COMMAND and NVRAM_TOOL_LAUNCHER, written by the build.
#include "nvram_tool_command.h"

namespace nvram_test {
namespace {

// The shells the command is written for, by the name a test shows.
struct Shell {
  const char* name;
  std::vector<const char*> candidates;  // the first one present is used
  std::vector<std::string> extra;       // words after the program
};

void PrintTo(const Shell& shell, std::ostream* os) { *os << shell.name; }

const Shell kShells[] = {
    {"sh", {"/bin/sh"}, {}},
    {"bash", {"/bin/bash", "/usr/bin/bash"}, {}},
    {"busybox", {"/bin/busybox", "/usr/bin/busybox"}, {"sh"}},
};

// A case's name under its shell: the suites below run every case in each.
std::string ShellName(const ::testing::TestParamInfo<Shell>& info) {
  return info.param.name;
}

// The command's exit statuses, as its manual page lists them.
enum Exit {
  kProvisioned = 0,
  kWriteFailed = 1,
  kUsage = 2,
  kReadFailed = 3,
  kMismatch = 4,
  kNoTool = 5,
  kLogFailed = 6,
  kRefused = 7,
  kInterrupted = 8,
  kOccupied = 9,
};

// The addresses a passing verdict carries, as read back.
std::string Addresses(const Identity& id) {
  return "bt-address=" + AddressText(id.bt) +
         " wifi-address=" + AddressText(id.wifi);
}

// `id` with a key of its own, drawn at random: a test that looks for the
// key where any process could show it sees no other run's.
Identity WithOwnKey(Identity id) {
  static const char kDigits[] = "0123456789abcdef";
  std::random_device random;
  for (char& c : id.key) c = kDigits[random() % 16];
  return id;
}

// What "-r" prints on a store never written.
const char kFreshReport[] =
    "product info:\ninfo ver:0\nSN: \nver: 0\nBTMAC: 00:00:00:00:00:00\n"
    "WIFIMAC: 00:00:00:00:00:00\nFLAG: \nKEY: \nRead NVRAM Failed\n";

// The verdict line of `result` for a product word and a serial number,
// with `extra` fields after them.
std::string Verdict(const std::string& result, const std::string& product,
                    const std::string& serial, const std::string& extra = "") {
  std::string line =
      "result=" + result + " product=" + product + " serial=" + serial;
  if (!extra.empty()) line += " " + extra;
  return line + "\n";
}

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

// A log with the time that opens each entry ("2026-12-16T05:30:00Z ")
// replaced by "TIME ". A line that opens with anything else is kept.
std::string WithoutTimes(const std::string& log) {
  static const char kForm[] = "dddd-dd-ddTdd:dd:ddZ ";
  std::string out;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    const std::string line = log.substr(at, end - at);
    bool stamped = line.size() > sizeof(kForm) - 1;
    for (size_t i = 0; stamped && i < sizeof(kForm) - 1; ++i) {
      stamped = kForm[i] == 'd' ? (line[i] >= '0' && line[i] <= '9')
                                : line[i] == kForm[i];
    }
    out += stamped ? "TIME " + line.substr(sizeof(kForm) - 1) : line;
    at = end;
  }
  return out;
}

TEST(WithoutTimes, ReplacesOnlyTheTimeThatOpensALine) {
  EXPECT_EQ(WithoutTimes("2026-12-16T05:30:00Z nvram_provision: start\n"
                         "ver: 2026-12-16T05:30:00Z x\n"
                         "2026-12-16T05:30:00 no zone\n"
                         "1999-01-01T00:00:59Z last"),
            "TIME nvram_provision: start\n"
            "ver: 2026-12-16T05:30:00Z x\n"
            "2026-12-16T05:30:00 no zone\n"
            "TIME last");
}

// Whether process `pid`, a child, has exited within `seconds` (it is left
// to be waited for).
bool ExitsWithin(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      return true;
    }
    usleep(10 * 1000);
  }
  return false;
}

// Whether the file `path` exists within `seconds`: it is looked for every
// 10 ms, and the wait ends as soon as it is there.
bool AppearsWithin(const std::string& path, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (FileExists(path)) return true;
    usleep(10 * 1000);
  }
  return FileExists(path);
}

// Standard input from `bytes`.
SpawnOptions Input(const std::string& bytes) {
  SpawnOptions options;
  options.feed_input = true;
  options.input = bytes;
  return options;
}

class ProvisionTest : public ::testing::TestWithParam<Shell> {
 protected:
  void SetUp() override {
    if (!std::string(NVRAM_TOOL_LAUNCHER).empty()) {
      GTEST_SKIP() << "cross build: the command runs the host's shells, and "
                      "the tool they would start needs the emulator";
    }
    for (const char* path : GetParam().candidates) {
      if (access(path, X_OK) == 0) {
        shell_ = {path};
        break;
      }
    }
    if (shell_.empty()) {
      GTEST_SKIP() << GetParam().name << " is not installed";
    }
    shell_.insert(shell_.end(), GetParam().extra.begin(),
                  GetParam().extra.end());
  }

  // Runs `command` under the shell with `args`, on the store in
  // `store_dir` (the test's own when empty).
  ToolResult Provision(const std::vector<std::string>& args,
                       const std::string& store_dir = "",
                       const std::string& command = NVRAM_PROVISION_COMMAND,
                       const SpawnOptions& options = {}) {
    Child child = StartProvision(args, store_dir, command, options);
    return FinishTool(&child);
  }
  Child StartProvision(const std::vector<std::string>& args,
                       const std::string& store_dir = "",
                       const std::string& command = NVRAM_PROVISION_COMMAND,
                       const SpawnOptions& options = {}) {
    std::vector<std::string> words = shell_;
    words.push_back(command);
    words.insert(words.end(), args.begin(), args.end());
    return StartCommand(words, store_dir.empty() ? store_.path() : store_dir,
                        options);
  }

  // A fake nvram_helper at `path`: for "-c", "-w" and "-r" it prints the
  // files check.out, write.out and read.out beside it and exits with the
  // status in check.status, write.status and read.status (without
  // check.out: "Check NVRAM Success" and 0). The first "-r", made before
  // any "-w", is the read of the identity held: it prints held.out and
  // exits with held.status, when there is a held.out. Each run adds its
  // option to calls, its words to NAME.args and its standard input to
  // NAME.in. With a file NAME.hang it writes its process id to pid after
  // the output and sleeps until it is killed.
  void MakeFakeTool(const std::string& path) {
    WriteFileOrDie(path,
                   "#!/bin/sh\n"
                   "d=${0%/*}\n"
                   "echo \"$1\" >>\"$d/calls\"\n"
                   "case $1 in -c) n=check ;; -w) n=write ;; -r) n=read ;; "
                   "*) exit 64 ;; esac\n"
                   "if [ $n = read ] && [ -f \"$d/held.out\" ] && "
                   "! [ -f \"$d/held.args\" ] && "
                   "! grep -q -e '^-w$' \"$d/calls\"; then n=held; fi\n"
                   "echo \"$*\" >\"$d/$n.args\"\n"
                   "cat >\"$d/$n.in\"\n"
                   "if ! [ -f \"$d/$n.out\" ] && [ $n = check ]; then\n"
                   "  echo 'Check NVRAM Success'; exit 0\n"
                   "fi\n"
                   "cat \"$d/$n.out\"\n"
                   "if [ -f \"$d/$n.hang\" ]; then\n"
                   "  echo $$ >\"$d/pid.new\"; mv \"$d/pid.new\" \"$d/pid\"\n"
                   "  exec sleep 600\n"
                   "fi\n"
                   "exit \"$(cat \"$d/$n.status\")\"\n",
                   0755);
  }
  void FakeOutputs(const std::string& dir, const std::string& write_out,
                   int write_status, const std::string& read_out,
                   int read_status) {
    WriteFileOrDie(dir + "/write.out", write_out);
    WriteFileOrDie(dir + "/write.status", std::to_string(write_status));
    WriteFileOrDie(dir + "/read.out", read_out);
    WriteFileOrDie(dir + "/read.status", std::to_string(read_status));
    WriteFileOrDie(dir + "/held.out", kFreshReport);
    WriteFileOrDie(dir + "/held.status", "0");
  }

  // The checks of every run: the status, exactly the verdict on standard
  // output, nothing on standard error unless `stderr_expected`, and the
  // key in neither; with a log, the key is not in it and the verdict ends
  // it.
  void ExpectRun(const ToolResult& result, int status,
                 const std::string& verdict, const std::string& key,
                 const std::string& log, bool stderr_expected = false) {
    EXPECT_EQ(result.spawn_errno, 0);
    EXPECT_EQ(result.exit_status, status);
    EXPECT_EQ(result.out, verdict);
    if (stderr_expected) {
      EXPECT_EQ(result.err.rfind("nvram_provision: ", 0), 0u) << result.err;
    } else {
      EXPECT_EQ(result.err, "");
    }
    ASSERT_FALSE(key.empty());
    EXPECT_FALSE(Contains(result.out, key));
    EXPECT_FALSE(Contains(result.err, key));
    if (!log.empty() && FileExists(log)) {
      const std::string text = ReadFileOrDie(log);
      EXPECT_FALSE(Contains(text, key)) << text;
      // The last entry is the verdict, after the time and the name.
      const std::string last = text.substr(
          text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0) + 1);
      EXPECT_EQ(WithoutTimes(last).rfind("TIME nvram_provision", 0), 0u)
          << text;
      EXPECT_EQ(
          last.substr(last.size() - std::min(last.size(), verdict.size() + 2)),
          ": " + verdict);
    }
  }

  std::vector<std::string> shell_;
  TempDir store_;
  TempDir work_;
};

// ---------------------------------------------------------------------------
// Against the built tool.

// A run of the command on the test's store, and what it must answer.
struct ToolCase {
  const char* name;
  // The store before the run: fresh, holding `stored`, or a path the
  // stand-in cannot make (under a regular file).
  enum Store { kFresh, kHolding, kUnwritable } store = kFresh;
  std::vector<std::string> options;  // before the product word
  std::string product;
  Identity id;          // the identity the configuration string carries
  ConfigFields fields;  // its fields as sent
  Identity stored;      // for kHolding
  int status;
  std::string result;
  std::string extra;  // fields after the serial number in the verdict
  bool holds_id;      // the store holds `id` afterwards
  // CONFIG "-", the string on standard input.
  bool from_input = false;
};

std::vector<ToolCase> ToolCases() {
  std::vector<ToolCase> cases;
  // A pass for every product.
  for (uint32_t type = 0; type < PRODUCT_TYPE_TOTAL; ++type) {
    const Identity id = MakeIdentity(3 + static_cast<int>(type),
                                     static_cast<PRODUCT_TYPE_T>(type));
    ToolCase c{"",
               ToolCase::kFresh,
               {},
               id.ProductWord(),
               id,
               id.Fields(),
               {},
               kProvisioned,
               "provisioned",
               Addresses(id),
               true};
    cases.push_back(c);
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
                   ToolCase::kFresh,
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
                   ToolCase::kHolding,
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
                   ToolCase::kHolding,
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
                   ToolCase::kHolding,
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
                   ToolCase::kHolding,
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
                   ToolCase::kHolding,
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
                   ToolCase::kFresh,
                   {"--verify-only"},
                   "cadmira",
                   a,
                   a.Fields(),
                   {},
                   kReadFailed,
                   "read-failed",
                   "",
                   false});
  // What the tool refuses, told by its check before any write, with the
  // reason: the pattern (a cadmira serial for vornak), an unknown product
  // word, a version outside the window; with --verify-only as without.
  ConfigFields low_version = a.Fields();
  low_version.ver = "000001";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{},
        std::vector<std::string>{"--verify-only"}}) {
    const ToolCase::Store store =
        options.empty() ? ToolCase::kFresh : ToolCase::kHolding;
    for (const auto& [word, fields, reason] :
         {std::tuple<std::string, ConfigFields, std::string>{
              "vornak", a.Fields(), "serial"},
          {"tessil", a.Fields(), "serial"},
          {"cadmiro", a.Fields(), "product"},
          {"nonsense", a.Fields(), "product"},
          {"cadmira", low_version, "version"}}) {
      cases.push_back({"refused", store, options, word, a, fields, a, kRefused,
                       "refused", "reason=" + reason, !options.empty()});
    }
  }
  // The key on no command line: the string on standard input.
  cases.push_back({"config_from_input",
                   ToolCase::kHolding,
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
                   ToolCase::kHolding,
                   {"--verify-only", "--tag", "line-3:slot_2.a"},
                   "cadmira",
                   a,
                   a.Fields(),
                   a,
                   kProvisioned,
                   "verified",
                   Addresses(a),
                   true,
                   true});
  // A store the stand-in cannot make: the read of the identity held fails
  // (never taken for an empty device), and with --replace the write fails;
  // not the string.
  cases.push_back({"unwritable_store",
                   ToolCase::kUnwritable,
                   {},
                   "cadmira",
                   a,
                   a.Fields(),
                   {},
                   kReadFailed,
                   "read-failed",
                   "step=check",
                   false});
  cases.push_back({"unwritable_store",
                   ToolCase::kUnwritable,
                   {"--replace"},
                   "cadmira",
                   a,
                   a.Fields(),
                   {},
                   kWriteFailed,
                   "write-failed",
                   "",
                   false});
  return cases;
}

class ProvisionToolTest : public ProvisionTest {};

TEST_P(ProvisionToolTest, AnswersEachCase) {
  for (const ToolCase& c : ToolCases()) {
    const std::string name =
        (c.name[0] != '\0' ? c.name : "pass") + std::string("_") + c.product +
        (c.options.empty() ? "" : "_" + c.options[0].substr(2));
    SCOPED_TRACE(name);
    TempDir store;
    std::string store_dir = store.path();
    if (c.store == ToolCase::kHolding) {
      const ToolResult w = RunTool(
          {"-w", c.stored.ProductWord(), c.stored.ConfigString()}, store_dir);
      ASSERT_EQ(w.out, SuccessOutput(c.stored));
    } else if (c.store == ToolCase::kUnwritable) {
      WriteFileOrDie(store / "file", "");
      store_dir = store / "file/store";
    }
    const std::string log = work_ / (name + ".log");
    std::vector<std::string> args = {"--tool", NVRAM_HELPER_TOOL, "--log", log};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.product);
    args.push_back(c.from_input ? "-" : c.fields.Joined());
    const ToolResult result = Provision(
        args, store_dir, NVRAM_PROVISION_COMMAND,
        c.from_input ? Input(c.fields.Joined() + "\n") : SpawnOptions());
    // The serial number is echoed once the tool has accepted the string.
    const std::string serial = c.status == kRefused ? "" : c.id.sn;
    ExpectRun(result, c.status, Verdict(c.result, c.product, serial, c.extra),
              c.id.key, log);
    if (c.holds_id) {
      EXPECT_EQ(RunTool({"-r"}, store_dir).out, ReadReport(c.id));
    } else if (c.store == ToolCase::kHolding) {
      EXPECT_EQ(RunTool({"-r"}, store_dir).out, ReadReport(c.stored));
    }
    // A refused string is refused before anything is written.
    if (c.status == kRefused && c.store == ToolCase::kFresh) {
      EXPECT_EQ(ListDir(store_dir), std::vector<std::string>{});
    }
  }
}

// The log: after what it held before, an entry at the start, one for each
// run with its whole output, the key masked, and the verdict; each opens
// with the time in UTC and the station's tag when given.
TEST_P(ProvisionToolTest, LogsEveryRunWithTheKeyMasked) {
  const Identity id = MakeIdentity(31);
  const std::string log = work_ / "station.log";
  WriteFileOrDie(log, "earlier line\n");
  const time_t began = time(nullptr);
  const ToolResult result =
      Provision({"--log", log, "--tag", "st7.slot-2", "--tool",
                 NVRAM_HELPER_TOOL, "cadmira", "-"},
                "", NVRAM_PROVISION_COMMAND, Input(id.ConfigString() + "\n"));
  const std::string verdict =
      Verdict("provisioned", "cadmira", id.sn, Addresses(id));
  ExpectRun(result, kProvisioned, verdict, id.key, log);
  const ToolResult verified =
      Provision({"--verify-only", "--log", log, "--tool", NVRAM_HELPER_TOOL,
                 "cadmira", id.ConfigString()});
  const std::string verified_line =
      Verdict("verified", "cadmira", id.sn, Addresses(id));
  ExpectRun(verified, kProvisioned, verified_line, id.key, log);
  const std::string text = ReadFileOrDie(log);
  const std::string tagged = "TIME nvram_provision tag=st7.slot-2: ";
  const std::string plain = "TIME nvram_provision: ";
  const std::string report = Masked(ReadReport(id), id.key);
  EXPECT_EQ(WithoutTimes(text),
            "earlier line\n" + tagged + "start product=cadmira\n" + tagged +
                "nvram_helper -c cadmira\nCheck NVRAM Success\n" + tagged +
                "nvram_helper -r\n" + kFreshReport + tagged +
                "nvram_helper -w cadmira\n" + SuccessOutput(id) + tagged +
                "nvram_helper -r\n" + report + tagged + verdict + plain +
                "start product=cadmira verify-only\n" + plain +
                "nvram_helper -c cadmira\nCheck NVRAM Success\n" + plain +
                "nvram_helper -r\n" + report + plain + verified_line);
  // The first entry's time is now's, in UTC.
  struct tm utc = {};
  const std::string stamp = text.substr(text.find('\n') + 1, 20);
  ASSERT_NE(strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc), nullptr)
      << stamp;
  const time_t logged = timegm(&utc);
  EXPECT_LE(began - 1, logged);
  EXPECT_LE(logged, time(nullptr) + 1);
}

// A key the tool refuses is not masked: a one-character key would star
// every such character of the log. The check's answer is logged as it is.
TEST_P(ProvisionToolTest, MasksTheKeyOnlyOnceTheToolAcceptsIt) {
  const Identity id = MakeIdentity(33);
  ASSERT_EQ(RunTool({"-w", "cadmira", id.ConfigString()}, store_.path()).out,
            SuccessOutput(id));
  ConfigFields fields = id.Fields();
  fields.key = "e";
  const std::string log = work_ / "log";
  const ToolResult result =
      Provision({"--verify-only", "--log", log, "--tool", NVRAM_HELPER_TOOL,
                 "cadmira", fields.Joined()});
  const std::string verdict = Verdict("refused", "cadmira", "", "reason=key");
  EXPECT_EQ(result.exit_status, kRefused);
  EXPECT_EQ(result.out, verdict);
  EXPECT_EQ(result.err, "");
  const std::string head = "TIME nvram_provision: ";
  EXPECT_EQ(WithoutTimes(ReadFileOrDie(log)),
            head + "start product=cadmira verify-only\n" + head +
                "nvram_helper -c cadmira\n" +
                "key: Regex Not Match, Check NVRAM Failed\n" + head + verdict);
}

// A log that takes no byte (/dev/full opens, every write fails): the runs
// are made, and the verdict is the true one with "log=failed" after it;
// its status too, but for a run that passed, which gets 6.
TEST_P(ProvisionToolTest, LogThatCannotBeWritten) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const Identity id = MakeIdentity(32);
  const Identity other = MakeIdentity(34);
  struct FullCase {
    const char* name;
    std::vector<std::string> options;
    std::string product;
    const Identity* stored;  // nullptr: a fresh store
    int status;
    std::string result;
    const Identity* holds;  // what the store holds afterwards
  };
  const std::vector<FullCase> cases = {
      {"pass",
       {},
       "cadmira",
       nullptr,
       kLogFailed,
       "result=provisioned product=cadmira serial=" + id.sn + " " +
           Addresses(id) + " log=failed",
       &id},
      {"refused",
       {},
       "tessil",
       &other,
       kRefused,
       "result=refused product=tessil serial= reason=serial log=failed",
       &other},
      {"mismatch",
       {"--verify-only"},
       "cadmira",
       &other,
       kMismatch,
       "result=mismatch product=cadmira serial=" + id.sn +
           " field=serial,version,bt-address,wifi-address,flag,key log=failed",
       &other},
  };
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    if (c.stored != nullptr) {
      ASSERT_EQ(
          RunTool({"-w", "cadmira", c.stored->ConfigString()}, store.path())
              .out,
          SuccessOutput(*c.stored));
    }
    std::vector<std::string> args = {"--log", "/dev/full", "--tool",
                                     NVRAM_HELPER_TOOL};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.product);
    args.push_back(id.ConfigString());
    const ToolResult result = Provision(args, store.path());
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, c.result + "\n");
    // Told once, however many entries failed.
    EXPECT_EQ(result.err, "nvram_provision: cannot append to /dev/full\n");
    EXPECT_FALSE(Contains(result.out + result.err, id.key));
    EXPECT_EQ(RunTool({"-r"}, store.path()).out, ReadReport(*c.holds));
  }
}

// The processes whose command line holds `text`, and those whose command
// line holds `command`, among all of /proc.
std::pair<int, int> ProcessesShowing(const std::string& text,
                                     const std::string& command) {
  int text_seen = 0, command_seen = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return {-1, -1};
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string line;
    FILE* f = fopen(
        ("/proc/" + std::string(entry->d_name) + "/cmdline").c_str(), "rb");
    if (f == nullptr) continue;  // gone meanwhile
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), f)) > 0;) {
      line.append(buffer, n);
    }
    fclose(f);
    if (Contains(line, text)) ++text_seen;
    if (Contains(line, command)) ++command_seen;
  }
  closedir(proc);
  return {text_seen, command_seen};
}

// A fake tool that stops at a gate in every run: it tells the run's option
// on the FIFO "ready" beside it and goes on when a line comes on the FIFO
// "go". Then it answers as the real tool would for `id`: the check passes,
// the first "-r" (before any "-w") reads a fresh device, the write passes,
// the last "-r" reads `id`. Each run adds its option to calls.
class GatedTool {
 public:
  GatedTool(const TempDir& dir, const Identity& id) : dir_(dir) {
    WriteFileOrDie(dir / "tool",
                   "#!/bin/sh\n"
                   "d=${0%/*}\n"
                   "cat >/dev/null\n"
                   "echo \"$1\" >>\"$d/calls\"\n"
                   "echo \"$1\" >\"$d/ready\"\n"
                   "read -r go <\"$d/go\"\n"
                   "case $1 in\n"
                   "  -c) echo 'Check NVRAM Success' ;;\n"
                   "  -w) cat \"$d/write.out\" ;;\n"
                   "  -r) if grep -q -e '^-w$' \"$d/calls\"; then\n"
                   "        cat \"$d/read.out\"\n"
                   "      else cat \"$d/held.out\"; fi ;;\n"
                   "esac\n",
                   0755);
    WriteFileOrDie(dir / "write.out", SuccessOutput(id));
    WriteFileOrDie(dir / "read.out", ReadReport(id));
    WriteFileOrDie(dir / "held.out", kFreshReport);
    // Both ends kept open here for reading and writing: opening never
    // blocks, and a line written to "go" waits there for the tool.
    EXPECT_EQ(mkfifo((dir / "ready").c_str(), 0600), 0);
    EXPECT_EQ(mkfifo((dir / "go").c_str(), 0600), 0);
    ready_ = open((dir / "ready").c_str(), O_RDWR | O_CLOEXEC);
    go_ = open((dir / "go").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(ready_, 0);
    EXPECT_GE(go_, 0);
  }
  GatedTool(const GatedTool&) = delete;
  GatedTool& operator=(const GatedTool&) = delete;
  ~GatedTool() {
    close(ready_);
    close(go_);
  }

  std::string path() const { return dir_ / "tool"; }

  // The option of the run that waits at the gate, once one does; empty
  // when none comes within `seconds`.
  std::string Next(int seconds) {
    pollfd p = {ready_, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) != 1) return "";
    char buffer[64];
    const ssize_t n = read(ready_, buffer, sizeof(buffer));
    if (n <= 0) return "";
    std::string line(buffer, static_cast<size_t>(n));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  // Lets the run at the gate go on.
  void Open() { EXPECT_EQ(write(go_, "\n", 1), 1); }

 private:
  const TempDir& dir_;
  int ready_ = -1;
  int go_ = -1;
};

// While a run goes on, no process's command line holds the key with CONFIG
// "-"; with the string on the command line, it is there. Every process is
// scanned while each run of the tool waits at its gate: the command and
// its tool are both there, at every step. The key is drawn for this run,
// so that no other run (another shell's, another checkout's) shows it.
TEST_P(ProvisionToolTest, KeyOnNoCommandLine) {
  for (const bool from_input : {true, false}) {
    SCOPED_TRACE(from_input ? "CONFIG -" : "CONFIG on the command line");
    const Identity id = WithOwnKey(MakeIdentity(35));
    TempDir fake;
    GatedTool tool(fake, id);
    Child child = StartProvision(
        {"--tool", tool.path(), "cadmira",
         from_input ? "-" : id.ConfigString()},
        "", NVRAM_PROVISION_COMMAND,
        from_input ? Input(id.ConfigString() + "\n") : SpawnOptions());
    for (const char* option : {"-c", "-r", "-w", "-r"}) {
      SCOPED_TRACE(option);
      ASSERT_EQ(tool.Next(120), option);
      const auto [key_seen, command_seen] =
          ProcessesShowing(id.key, NVRAM_PROVISION_COMMAND);
      EXPECT_GT(command_seen, 0);
      if (from_input) {
        EXPECT_EQ(key_seen, 0);
      } else {
        EXPECT_GT(key_seen, 0);
      }
      tool.Open();
    }
    const ToolResult result = FinishTool(&child);
    ExpectRun(result, kProvisioned,
              Verdict("provisioned", "cadmira", id.sn, Addresses(id)), id.key,
              "");
  }
}

// Two runs on one store: the second waits for the first from its check to
// its verdict, and logs that it waits; its tool runs only once the first
// has answered.
TEST_P(ProvisionToolTest, SecondRunWaitsForTheFirst) {
  const Identity id = MakeIdentity(36);
  TempDir first_dir;
  GatedTool first(first_dir, id);
  const std::string first_log = first_dir / "log";
  Child a = StartProvision(
      {"--tool", first.path(), "--log", first_log, "cadmira", "-"}, "",
      NVRAM_PROVISION_COMMAND, Input(id.ConfigString() + "\n"));
  ASSERT_EQ(first.Next(120), "-c");
  // The first holds the lock, in its check.
  MakeFakeTool(work_ / "tool");
  FakeOutputs(work_.path(), SuccessOutput(id), 0, ReadReport(id), 0);
  const std::string second_log = work_ / "log";
  Child b = StartProvision(
      {"--tool", work_ / "tool", "--log", second_log, "cadmira", "-"}, "",
      NVRAM_PROVISION_COMMAND, Input(id.ConfigString() + "\n"));
  const std::string waits =
      "TIME nvram_provision: start product=cadmira\n"
      "TIME nvram_provision: waits for the run of "
      "process " +
      std::to_string(a.pid) + "\n";
  for (int i = 0; i < 12000; ++i) {
    if (FileExists(second_log) &&
        WithoutTimes(ReadFileOrDie(second_log)) == waits) {
      break;
    }
    usleep(10 * 1000);
  }
  EXPECT_EQ(WithoutTimes(ReadFileOrDie(second_log)), waits);
  for (const char* option : {"-r", "-w", "-r"}) {
    EXPECT_FALSE(FileExists(work_ / "calls"));
    first.Open();
    ASSERT_EQ(first.Next(120), option);
  }
  EXPECT_FALSE(FileExists(work_ / "calls"));
  first.Open();
  const std::string verdict =
      Verdict("provisioned", "cadmira", id.sn, Addresses(id));
  ExpectRun(FinishTool(&a), kProvisioned, verdict, id.key, first_log);
  ExpectRun(FinishTool(&b), kProvisioned, verdict, id.key, second_log);
  EXPECT_EQ(ReadFileOrDie(work_ / "calls"), "-c\n-r\n-w\n-r\n");
  EXPECT_EQ(ReadFileOrDie(first_dir / "calls"), "-c\n-r\n-w\n-r\n");
}

// The lock is a symbolic link naming its holder by process id and start
// time. One left by a process that is gone, or whose id another process
// has since (its start time differs), is taken; one whose holder runs is
// waited for until it is released.
TEST_P(ProvisionToolTest, LockOfAGoneRunIsTaken) {
  const Identity id = MakeIdentity(29);
  MakeFakeTool(work_ / "tool");
  FakeOutputs(work_.path(), SuccessOutput(id), 0, ReadReport(id), 0);
  // The lock's name: the checksum of the store's path.
  char real[PATH_MAX];
  ASSERT_NE(realpath(store_.path().c_str(), real), nullptr);
  const ToolResult sum =
      RunCommand({"/bin/sh", "-c", "printf %s \"$0\" | cksum", real}, "");
  ASSERT_EQ(sum.exit_status, 0);
  const std::string lock =
      "/tmp/nvram_provision." + sum.out.substr(0, sum.out.find(' ')) + ".lock";
  // This process's start time, as the lock names it.
  std::string stat = ReadFileOrDie("/proc/self/stat");
  stat = stat.substr(stat.rfind(") ") + 2);
  std::string start;
  for (int field = 3; field <= 22; ++field) {
    const size_t space = stat.find(' ');
    if (field == 22) start = stat.substr(0, space);
    stat = stat.substr(space + 1);
  }
  const std::string me = std::to_string(getpid());
  const std::string verdict =
      Verdict("provisioned", "cadmira", id.sn, Addresses(id));
  for (const std::string& holder :
       {"nvram_provision:" + me + ":" + start + "1",
        "nvram_provision:" + me + ":" + start,
        // Without a start time (no /proc where it was taken): the process
        // id alone.
        "nvram_provision:" + me, std::string("nvram_provision:999999999:1"),
        std::string("nvram_provision:999999999"), std::string("garbage")}) {
    SCOPED_TRACE(holder);
    unlink(lock.c_str());
    const bool alive = holder == "nvram_provision:" + me + ":" + start ||
                       holder == "nvram_provision:" + me;
    ASSERT_EQ(symlink(holder.c_str(), lock.c_str()), 0);
    const std::string log = work_ / "log";
    unlink(log.c_str());
    RemoveTree(work_ / "calls");
    RemoveTree(work_ / "held.args");
    Child child = StartProvision(
        {"--tool", work_ / "tool", "--log", log, "cadmira", id.ConfigString()});
    if (alive) {
      // It waits for this process, and goes on once the lock is gone.
      const std::string waits =
          "TIME nvram_provision: start product=cadmira\n"
          "TIME nvram_provision: waits for the run of process " +
          me + "\n";
      for (int i = 0; i < 12000; ++i) {
        if (FileExists(log) && WithoutTimes(ReadFileOrDie(log)) == waits) {
          break;
        }
        usleep(10 * 1000);
      }
      EXPECT_EQ(WithoutTimes(ReadFileOrDie(log)), waits);
      EXPECT_FALSE(FileExists(work_ / "calls"));
      ASSERT_EQ(unlink(lock.c_str()), 0);
    }
    ExpectRun(FinishTool(&child), kProvisioned, verdict, id.key, log);
    EXPECT_EQ(ReadFileOrDie(work_ / "calls"), "-c\n-r\n-w\n-r\n");
    EXPECT_EQ(Contains(ReadFileOrDie(log), "waits for"), alive);
    // Released: the link is gone.
    struct stat st = {};
    EXPECT_NE(lstat(lock.c_str(), &st), 0);
  }
}

// Two stations on one device at once, each with an identity of its own:
// one run provisions it, the other finds it occupied by that identity, and
// the store holds the one provisioned, whichever came first. With one
// identity both provision it. Repeated: the order of the two varies.
TEST_P(ProvisionToolTest, TwoStationsOneDevice) {
  const Identity a = MakeIdentity(37);
  const Identity b = MakeIdentity(38);
  for (int round = 0; round < 4; ++round) {
    for (const bool same : {false, true}) {
      SCOPED_TRACE(std::to_string(round) + (same ? " same" : " different"));
      const Identity& second = same ? a : b;
      TempDir store;
      Child runs[2] = {
          StartProvision({"--tool", NVRAM_HELPER_TOOL, "cadmira", "-"},
                         store.path(), NVRAM_PROVISION_COMMAND,
                         Input(a.ConfigString() + "\n")),
          StartProvision({"--tool", NVRAM_HELPER_TOOL, "cadmira", "-"},
                         store.path(), NVRAM_PROVISION_COMMAND,
                         Input(second.ConfigString() + "\n")),
      };
      const ToolResult ra = FinishTool(&runs[0]);
      const ToolResult rb = FinishTool(&runs[1]);
      if (same) {
        ExpectRun(ra, kProvisioned,
                  Verdict("provisioned", "cadmira", a.sn, Addresses(a)), a.key,
                  "");
        ExpectRun(rb, kProvisioned,
                  Verdict("provisioned", "cadmira", a.sn, Addresses(a)), a.key,
                  "");
        EXPECT_EQ(RunTool({"-r"}, store.path()).out, ReadReport(a));
        continue;
      }
      const bool a_first = ra.exit_status == kProvisioned;
      const Identity& won = a_first ? a : b;
      const Identity& lost = a_first ? b : a;
      ExpectRun(a_first ? ra : rb, kProvisioned,
                Verdict("provisioned", "cadmira", won.sn, Addresses(won)),
                won.key, "");
      ExpectRun(a_first ? rb : ra, kOccupied,
                Verdict("occupied", "cadmira", lost.sn, "held=" + won.sn),
                lost.key, "");
      EXPECT_EQ(RunTool({"-r"}, store.path()).out, ReadReport(won));
    }
  }
}

// What is wrong with the string's bytes or its fields is refused (status
// 7) with its reason, and logged: the tool's check is run only for what
// the command cannot tell by itself. Nothing of the string is echoed but
// the product word, and nothing is written.
TEST_P(ProvisionToolTest, RefusesDataFaultsWithTheReason) {
  const Identity id = MakeIdentity(39);
  const ConfigFields f = id.Fields();
  const std::string config = id.ConfigString();
  const std::string five =
      f.sn + "," + f.ver + "," + f.bt + "," + f.wifi + "," + f.key;
  struct DataCase {
    const char* name;
    bool from_input;
    std::string config;  // the argument, or standard input
    std::string reason;
    std::string checked;  // the check's line, when the tool ran
  };
  const std::vector<DataCase> cases = {
      {"five_fields", false, five, "field-count", ""},
      {"seven_fields", false, config + ",x", "field-count", ""},
      {"empty_config", false, "", "field-count", ""},
      {"empty_line", true, "\n", "field-count", ""},
      {"no_input", true, "", "lines", ""},
      {"two_lines", true, config + "\n" + config + "\n", "lines", ""},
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
      // echoed nowhere.
      {"key_first", true,
       f.key + "," + f.ver + "," + f.bt + "," + f.wifi + "," + f.flag + "," +
           f.sn + "\n",
       "serial", "serial: Regex Not Match, Check NVRAM Failed\n"},
      {"binary_garbage", true, std::string("\x89PNG\x1a\x01,,,,,\n"),
       "bad-byte", ""},
      {"high_bytes", true, "\xe9" + config + "\n", "serial",
       "serial: Regex Not Match, Check NVRAM Failed\n"},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    const std::string log = work_ / (std::string(c.name) + ".log");
    const ToolResult result =
        Provision({"--tool", NVRAM_HELPER_TOOL, "--log", log, "cadmira",
                   c.from_input ? "-" : c.config},
                  store.path(), NVRAM_PROVISION_COMMAND,
                  c.from_input ? Input(c.config) : SpawnOptions());
    const std::string verdict =
        Verdict("refused", "cadmira", "", "reason=" + c.reason);
    ExpectRun(result, kRefused, verdict, id.key, log);
    const std::string head = "TIME nvram_provision: ";
    EXPECT_EQ(WithoutTimes(ReadFileOrDie(log)),
              head + "start product=cadmira\n" +
                  (c.checked.empty()
                       ? ""
                       : head + "nvram_helper -c cadmira\n" + c.checked) +
                  head + verdict);
    EXPECT_FALSE(Contains(ReadFileOrDie(log), f.sn));
    EXPECT_EQ(ListDir(store.path()), std::vector<std::string>{});
  }
}

// A line of a megabyte is answered at once, by a short verdict: the command
// reads no more of it than a line can hold.
TEST_P(ProvisionToolTest, AnswersALongLineAtOnce) {
  const auto began = std::chrono::steady_clock::now();
  const ToolResult result =
      Provision({"--tool", NVRAM_HELPER_TOOL, "cadmira", "-"}, "",
                NVRAM_PROVISION_COMMAND, Input(std::string(1 << 20, '7')));
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(result.exit_status, kRefused);
  EXPECT_EQ(result.out, Verdict("refused", "cadmira", "", "reason=too-long"));
  EXPECT_EQ(result.err, "");
  // A second on an idle machine; the bound leaves room for a busy one, and
  // is far below what reading the line through the shell takes.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// A line ended by CR LF, as another system writes it, passes as one ended
// by LF; from standard input and on the command line.
TEST_P(ProvisionToolTest, CarriageReturnEndsTheLine) {
  const Identity id = MakeIdentity(40);
  for (const bool from_input : {true, false}) {
    SCOPED_TRACE(from_input ? "CONFIG -" : "CONFIG on the command line");
    TempDir store;
    const ToolResult result = Provision(
        {"--tool", NVRAM_HELPER_TOOL, "cadmira",
         from_input ? "-" : id.ConfigString() + "\r"},
        store.path(), NVRAM_PROVISION_COMMAND,
        from_input ? Input(id.ConfigString() + "\r\n") : SpawnOptions());
    ExpectRun(result, kProvisioned,
              Verdict("provisioned", "cadmira", id.sn, Addresses(id)), id.key,
              "");
    EXPECT_EQ(RunTool({"-r"}, store.path()).out, ReadReport(id));
  }
}

// A log the command creates is readable by the owner's group at most,
// whatever the umask; one that is there keeps its mode.
TEST_P(ProvisionToolTest, LogCreatedWithMode0640AtMost) {
  const Identity id = MakeIdentity(30);
  MakeFakeTool(work_ / "tool");
  FakeOutputs(work_.path(), SuccessOutput(id), 0, ReadReport(id), 0);
  WriteFileOrDie(work_ / "kept.log", "", 0666);
  ASSERT_EQ(chmod((work_ / "kept.log").c_str(), 0666), 0);
  for (const auto& [mask, log, mode] :
       {std::tuple<mode_t, std::string, mode_t>{0, work_ / "new.log", 0640},
        {022, work_ / "new-022.log", 0640},
        {077, work_ / "new-077.log", 0600},
        {0, work_ / "kept.log", 0666}}) {
    SCOPED_TRACE(log);
    const mode_t before = umask(mask);
    const ToolResult result = Provision(
        {"--tool", work_ / "tool", "--log", log, "cadmira", id.ConfigString()});
    umask(before);
    EXPECT_EQ(result.exit_status, kProvisioned);
    struct stat st = {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

// One command of a manual page's example and the output the page shows.
struct ExampleCommand {
  std::string command;
  std::string output;
};

bool operator==(const ExampleCommand& a, const ExampleCommand& b) {
  return a.command == b.command && a.output == b.output;
}

void PrintTo(const ExampleCommand& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.command) << " -> "
      << ::testing::PrintToString(c.output);
}

// A line of an mdoc page with roff's escapes "\e", "\-" and "\&" undone.
std::string Unescaped(const std::string& line) {
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      const char next = line[i + 1];
      if (next == 'e' || next == '-' || next == '&') {
        if (next == 'e') text += '\\';
        if (next == '-') text += '-';
        ++i;
        continue;
      }
    }
    text += line[i];
  }
  return text;
}

bool EndsWith(const std::string& text, char c) {
  return !text.empty() && text.back() == c;
}

// The examples of a manual page that the tests run: each ".Bd -literal"
// block right after the line '.\" example run by the tests', in the order
// of the page. In a block, a line "$ COMMAND" starts a command, which goes
// on over the next lines while its last ends with "\" or "|"; the other
// lines are the output it shows, where a line that ends with "\" goes on
// with the next (a verdict line, cut for the page's width).
std::vector<ExampleCommand> ManExamples(const std::string& page) {
  std::vector<ExampleCommand> commands;
  bool marked = false, in_block = false, continued = false, joined = false;
  size_t at = 0;
  while (at < page.size()) {
    size_t end = page.find('\n', at);
    if (end == std::string::npos) end = page.size();
    const std::string raw = page.substr(at, end - at);
    at = end + 1;
    if (!in_block) {
      if (marked && raw.rfind(".Bd -literal", 0) == 0) in_block = true;
      marked = raw == ".\\\" example run by the tests";
      continue;
    }
    if (raw == ".Ed") {
      in_block = continued = joined = false;
      continue;
    }
    std::string line = Unescaped(raw);
    if (continued) {
      commands.back().command += "\n" + line;
      continued = EndsWith(line, '\\') || EndsWith(line, '|');
    } else if (line.rfind("$ ", 0) == 0) {
      commands.push_back({line.substr(2), ""});
      continued = EndsWith(line, '\\') || EndsWith(line, '|');
      joined = false;
    } else if (!commands.empty()) {
      joined = EndsWith(line, '\\');
      if (joined) line.pop_back();
      commands.back().output += joined ? line : line + "\n";
    }
  }
  return commands;
}

TEST(ManExamples, TakesTheMarkedBlocksCommandsAndOutputs) {
  const std::string page =
      ".Sh EXAMPLES\n"
      ".Bd -literal\n"
      "$ not marked\n"
      ".Ed\n"
      ".\\\" example run by the tests\n"
      ".Bd -literal\n"
      "$ printf '%s\\en' a\\-b \\e\n"
      "  c |\n"
      "  cat\n"
      "a\\-b\n"
      "c\n"
      "$ echo x\\&\n"
      "one \\e\n"
      "line\n"
      "$ true\n"
      ".Ed\n"
      ".Pp\n"
      ".\\\" example run by the tests\n"
      ".Pp\n"
      ".Bd -literal\n"
      "$ not right after the mark\n"
      ".Ed\n"
      ".\\\" example run by the tests\n"
      ".Bd -literal\n"
      "$ echo $?\n"
      "0\n"
      ".Ed\n";
  const std::vector<ExampleCommand> want = {
      {"printf '%s\\n' a-b \\\n  c |\n  cat", "a-b\nc\n"},
      {"echo x", "one line\n"},
      {"true", ""},
      {"echo $?", "0\n"},
  };
  EXPECT_EQ(ManExamples(page), want);
}

// The examples of nvram_provision(1) that it marks, run as one session of
// the shell in a directory of their own, the command under that shell too:
// each command's output is what the page shows.
TEST_P(ProvisionToolTest, ManualPageExamples) {
  const std::vector<ExampleCommand> commands =
      ManExamples(ReadFileOrDie(NVRAM_SOURCE_DIR "/man/nvram_provision.1"));
  ASSERT_GE(commands.size(), 10u);
  // nvram_provision on PATH, under the shell of the test.
  std::string words;
  for (const std::string& word : shell_) words += "'" + word + "' ";
  ASSERT_EQ(mkdir((work_ / "bin").c_str(), 0755), 0);
  WriteFileOrDie(
      work_ / "bin/nvram_provision",
      "#!/bin/sh\nexec " + words + "'" + NVRAM_PROVISION_COMMAND + "' \"$@\"\n",
      0755);
  // After each command a mark, which keeps the command's status for the
  // next one ("echo $?").
  std::string script = "cd '" + work_.path() + "' || exit 99\n";
  script += "TMPDIR='" + work_.path() + "'; export TMPDIR\n";
  script += "PATH='" + work_.path() + "/bin':$PATH; export PATH\n";
  script += "example_mark() { s=$?; echo \"$1\"; return $s; }\n";
  std::string want;
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string mark = "@@ command " + std::to_string(i) + " @@";
    script += commands[i].command + "\nexample_mark '" + mark + "'\n";
    want += commands[i].output + mark + "\n";
  }
  WriteFileOrDie(work_ / "examples.sh", script);
  std::vector<std::string> command = shell_;
  command.push_back(work_ / "examples.sh");
  const ToolResult result = RunCommand(command, store_.path());
  EXPECT_EQ(result.out, want);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Shells, ProvisionToolTest,
                         ::testing::ValuesIn(kShells), ShellName);

// ---------------------------------------------------------------------------
// Against fake tools: what the real one does not print.

struct FakeCase {
  const char* name;
  std::string write_out;
  int write_status;
  std::string read_out;
  int read_status;
  int status;
  std::string result;
  std::string extra;
  const char* calls;  // the runs made, one option a line
  std::string check_out = "Check NVRAM Success\n";
  int check_status = 0;
  std::string held_out = kFreshReport;  // the read of the identity held
  int held_status = 0;
  bool serial_shown = true;  // the check passed: the verdict shows it
};

std::vector<FakeCase> FakeCases(const Identity& id) {
  Identity wifi = id;
  wifi.wifi[5] ^= 1;
  Identity key = id;
  key.key[0] = key.key[0] == '0' ? '1' : '0';
  Identity serial_flag = id;
  serial_flag.sn += "1";
  serial_flag.flag[35] = serial_flag.flag[35] == '0' ? '1' : '0';
  const Identity other = MakeIdentity(47);
  const std::string wrote = SuccessOutput(id);
  const std::string read = ReadReport(id);
  const char* const all = "-c\n-r\n-w\n-r\n";
  const std::string passed = Addresses(id);
  std::vector<FakeCase> cases = {
      {"wifi_differs", wrote, 0, ReadReport(wifi), 0, kMismatch, "mismatch",
       "field=wifi-address", all},
      {"key_differs", wrote, 0, ReadReport(key), 0, kMismatch, "mismatch",
       "field=key", all},
      // A tool that echoes the configuration string, key and all, and then
      // reports another key: neither key is shown.
      {"echo_and_key_differs",
       "config:" + id.ConfigString() + "\nWrite NVRAM Success\n", 0,
       ReadReport(key), 0, kMismatch, "mismatch", "field=key", all},
      {"serial_and_flag_differ", wrote, 0, ReadReport(serial_flag), 0,
       kMismatch, "mismatch", "field=serial,flag", all},
      // The write's head and echoes, then nothing: no status line.
      {"write_without_status", WriteHead(id.type) + AddressEchoes(id), 0, read,
       0, kNoTool, "no-status", "step=write", "-c\n-r\n-w\n"},
      // A read report that stops before its status line.
      {"read_without_status", wrote, 0, read.substr(0, read.find("Read NVRAM")),
       0, kNoTool, "no-status", "step=read", all},
      {"empty_output", "", 0, read, 0, kNoTool, "no-status", "step=write",
       "-c\n-r\n-w\n"},
      // A status line, but the tool did not exit 0.
      {"write_exit_status", wrote, 1, read, 0, kNoTool, "no-status",
       "step=write", "-c\n-r\n-w\n"},
      {"read_exit_status", wrote, 0, read, 139, kNoTool, "no-status",
       "step=read", all},
      {"write_failed",
       WriteHead(id.type) + AddressEchoes(id) +
           "WriteWifi,327\nWrite NVRAM Failed\n",
       0, read, 0, kWriteFailed, "write-failed", "", "-c\n-r\n-w\n"},
      {"read_failed", wrote, 0, "Read NVRAM Failed\n", 0, kReadFailed,
       "read-failed", "", all},
      // The write refuses what the check passed: the tool is at fault.
      {"write_refuses",
       WriteHead(id.type) + "Regex Not Match, Write NVRAM Failed\n", 0, read, 0,
       kNoTool, "no-status", "step=write", "-c\n-r\n-w\n"},
      {"write_parse_error",
       WriteHead(id.type) + "Parse Error\nWrite NVRAM Failed\n", 0, read, 0,
       kNoTool, "no-status", "step=write", "-c\n-r\n-w\n"},
      {"pass", wrote, 0, read, 0, kProvisioned, "provisioned", passed, all},
  };
  // The check's answers: a refusal with its reason word, and what is no
  // answer of the tool.
  for (const char* word :
       {"serial", "version", "bt-address", "wifi-address", "flag", "key",
        "field-count", "lines", "too-long", "bad-byte", "product"}) {
    FakeCase c{"check_refuses",
               wrote,
               0,
               read,
               0,
               kRefused,
               "refused",
               "reason=" + std::string(word),
               "-c\n"};
    c.check_out = std::string(word) + ": Whatever, Check NVRAM Failed\n";
    c.check_status = 1;
    c.serial_shown = false;
    cases.push_back(c);
  }
  for (const auto& [out, status] :
       {std::pair<std::string, int>{"Regex Not Match, Check NVRAM Failed\n", 1},
        {"Mismatched '(': x, Parse Regex Error, Check NVRAM Failed\n", 1},
        {"size: Unknown, Check NVRAM Failed\n", 1},
        {"serial: Regex Not Match, Check NVRAM Failed\n", 0},
        {"Check NVRAM Success\n", 1},
        {"", 0}}) {
    FakeCase c{"check_without_answer", wrote, 0, read, 0, kNoTool, "no-status",
               "step=check",           "-c\n"};
    c.check_out = out;
    c.check_status = status;
    c.serial_shown = false;
    cases.push_back(c);
  }
  // The read of the identity held: another serial number is not written
  // over; the same one, an empty one or none at all (a fresh device) is.
  // A failed read is no empty device.
  const std::vector<std::tuple<const char*, std::string, int, int, std::string,
                               std::string, const char*>>
      held = {
          {"held_other", ReadReport(other), 0, kOccupied, "occupied",
           "held=" + other.sn, "-c\n-r\n"},
          {"held_same", ReadReport(id), 0, kProvisioned, "provisioned", passed,
           all},
          // Only the serial number counts: the rest may be a half-written
          // identity.
          {"held_same_serial",
           ReadReport(serial_flag)
               .replace(ReadReport(serial_flag).find(serial_flag.sn),
                        serial_flag.sn.size(), id.sn),
           0, kProvisioned, "provisioned", passed, all},
          {"held_text_without_serial",
           "product info::" + id.flag + ":x\ninfo ver:0\nRead NVRAM Failed\n",
           0, kProvisioned, "provisioned", passed, all},
          {"held_other_text", "product info:garbage text\nRead NVRAM Failed\n",
           0, kOccupied, "occupied", "held=garbage?text", "-c\n-r\n"},
          {"held_unreadable", "ReadProductInfo,2\nRead NVRAM Failed\n", 0,
           kReadFailed, "read-failed", "step=check", "-c\n-r\n"},
          {"held_without_status", "product info:\n", 0, kNoTool, "no-status",
           "step=check", "-c\n-r\n"},
          {"held_exit_status", kFreshReport, 1, kNoTool, "no-status",
           "step=check", "-c\n-r\n"},
      };
  for (const auto& [name, out, status, verdict_status, result, extra, calls] :
       held) {
    FakeCase c{name, wrote, 0, read, 0, verdict_status, result, extra, calls};
    c.held_out = out;
    c.held_status = status;
    cases.push_back(c);
  }
  return cases;
}

class ProvisionFakeToolTest : public ProvisionTest {};

TEST_P(ProvisionFakeToolTest, AnswersEachCase) {
  const Identity id = MakeIdentity(41);
  for (const FakeCase& c : FakeCases(id)) {
    SCOPED_TRACE(c.name);
    TempDir fake;
    MakeFakeTool(fake / "tool");
    FakeOutputs(fake.path(), c.write_out, c.write_status, c.read_out,
                c.read_status);
    WriteFileOrDie(fake / "check.out", c.check_out);
    WriteFileOrDie(fake / "check.status", std::to_string(c.check_status));
    WriteFileOrDie(fake / "held.out", c.held_out);
    WriteFileOrDie(fake / "held.status", std::to_string(c.held_status));
    const std::string log = fake / "log";
    const ToolResult result = Provision(
        {"--tool", fake / "tool", "--log", log, "cadmira", id.ConfigString()});
    ExpectRun(
        result, c.status,
        Verdict(c.result, "cadmira", c.serial_shown ? id.sn : "", c.extra),
        id.key, log);
    EXPECT_EQ(ReadFileOrDie(fake / "calls"), c.calls);
    // The string reaches the tool on its standard input only.
    EXPECT_EQ(ReadFileOrDie(fake / "check.args"), "-c cadmira -\n");
    EXPECT_EQ(ReadFileOrDie(fake / "check.in"), id.ConfigString() + "\n");
    if (FileExists(fake / "write.args")) {
      EXPECT_EQ(ReadFileOrDie(fake / "write.args"), "-w cadmira -\n");
      EXPECT_EQ(ReadFileOrDie(fake / "write.in"), id.ConfigString() + "\n");
    }
    for (const char* read_run : {"held", "read"}) {
      if (FileExists(fake / (std::string(read_run) + ".args"))) {
        EXPECT_EQ(ReadFileOrDie(fake / (std::string(read_run) + ".args")),
                  "-r\n");
        EXPECT_EQ(ReadFileOrDie(fake / (std::string(read_run) + ".in")), "");
      }
    }
    // A key the device reports that differs from the one given is masked
    // in the log too.
    const size_t key_line = c.read_out.find("KEY: ");
    if (key_line != std::string::npos) {
      const std::string read_key = c.read_out.substr(key_line + 5, 72);
      EXPECT_FALSE(Contains(result.out, read_key));
      EXPECT_FALSE(Contains(ReadFileOrDie(log), read_key));
    }
  }
}

// Without --tool, the nvram_helper beside the command is the one it runs.
TEST_P(ProvisionFakeToolTest, RunsTheToolBesideIt) {
  const Identity id = MakeIdentity(42);
  WriteFileOrDie(work_ / "nvram_provision",
                 ReadFileOrDie(NVRAM_PROVISION_COMMAND), 0755);
  MakeFakeTool(work_ / "nvram_helper");
  FakeOutputs(work_.path(), SuccessOutput(id), 0, ReadReport(id), 0);
  const ToolResult result =
      Provision({"cadmira", id.ConfigString()}, "", work_ / "nvram_provision");
  ExpectRun(result, kProvisioned,
            Verdict("provisioned", "cadmira", id.sn, Addresses(id)), id.key,
            "");
  EXPECT_EQ(ReadFileOrDie(work_ / "calls"), "-c\n-r\n-w\n-r\n");
}

// A signal while the tool runs: the tool is stopped and waited for (it is
// gone when the command has exited), the verdict is "interrupted" with the
// step that was stopped, and the log holds the runs before it, the stopped
// one without its output, and the verdict.
TEST_P(ProvisionFakeToolTest, InterruptStopsTheTool) {
  const Identity id = MakeIdentity(44);
  const std::string head = "TIME nvram_provision tag=T1: ";
  const std::string start = head + "start product=cadmira\n";
  const std::string checked =
      start + head + "nvram_helper -c cadmira\nCheck NVRAM Success\n";
  const std::string held = checked + head + "nvram_helper -r\n" + kFreshReport;
  const std::string wrote =
      held + head + "nvram_helper -w cadmira\n" + SuccessOutput(id);
  struct Step {
    const char* name;     // the fake tool's name of the run
    const char* step;     // the verdict's
    std::string logged;   // the entries before the stopped run's
    const char* stopped;  // its label in the log
    bool serial_shown;    // the check has passed
  };
  const std::vector<Step> steps = {
      {"check", "check", start, "-c cadmira", false},
      {"held", "check", checked, "-r", true},
      {"write", "write", held, "-w cadmira", true},
      {"read", "read", wrote, "-r", true},
  };
  for (const Step& step : steps) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(step.name) + " " + strsignal(sig));
      TempDir fake;
      MakeFakeTool(fake / "tool");
      FakeOutputs(fake.path(), SuccessOutput(id), 0, ReadReport(id), 0);
      WriteFileOrDie(fake / (std::string(step.name) + ".hang"), "");
      if (std::string(step.name) == "check") {
        WriteFileOrDie(fake / "check.out", "");
      }
      const std::string log = fake / "log";
      Child child = StartProvision({"--tool", fake / "tool", "--log", log,
                                    "--tag", "T1", "cadmira", "-"},
                                   "", NVRAM_PROVISION_COMMAND,
                                   Input(id.ConfigString() + "\n"));
      // The tool hangs once it has written its process id.
      ASSERT_TRUE(AppearsWithin(fake / "pid", 120));
      const pid_t tool = std::stoi(ReadFileOrDie(fake / "pid"));
      ASSERT_EQ(kill(child.pid, sig), 0);
      const bool exited = ExitsWithin(child.pid, 120);
      EXPECT_TRUE(exited) << "the command did not exit";
      // Whatever is left is stopped: the test never hangs.
      const bool tool_left = kill(tool, 0) == 0;
      if (!exited) kill(child.pid, SIGKILL);
      if (tool_left) kill(tool, SIGKILL);
      const ToolResult result = FinishTool(&child);
      EXPECT_FALSE(tool_left) << "the tool outlived the command";
      const std::string verdict =
          Verdict("interrupted", "cadmira", step.serial_shown ? id.sn : "",
                  "step=" + std::string(step.step));
      ExpectRun(result, kInterrupted, verdict, id.key, log);
      EXPECT_EQ(WithoutTimes(ReadFileOrDie(log)),
                step.logged + head + "nvram_helper " + step.stopped +
                    ": stopped\n" + head + verdict);
    }
  }
}

// A command killed outright leaves its start entry in the log, and a lock
// that does not stop the next run on the store: that one runs, and answers.
TEST_P(ProvisionFakeToolTest, KilledCommandLeavesItsStart) {
  const Identity id = MakeIdentity(45);
  MakeFakeTool(work_ / "tool");
  FakeOutputs(work_.path(), SuccessOutput(id), 0, ReadReport(id), 0);
  WriteFileOrDie(work_ / "write.hang", "");
  const std::string log = work_ / "log";
  Child child = StartProvision(
      {"--tool", work_ / "tool", "--log", log, "cadmira", id.ConfigString()});
  ASSERT_TRUE(AppearsWithin(work_ / "pid", 120));
  ASSERT_EQ(kill(child.pid, SIGKILL), 0);
  const ToolResult result = FinishTool(&child);
  kill(std::stoi(ReadFileOrDie(work_ / "pid")), SIGKILL);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.out, "");
  const std::string head = "TIME nvram_provision: ";
  const std::string killed_run =
      head + "start product=cadmira\n" + head +
      "nvram_helper -c cadmira\nCheck NVRAM Success\n" + head +
      "nvram_helper -r\n" + kFreshReport;
  EXPECT_EQ(WithoutTimes(ReadFileOrDie(log)), killed_run);

  // The retry on the same store, its tool no longer hanging.
  RemoveTree(work_ / "write.hang");
  RemoveTree(work_ / "calls");
  RemoveTree(work_ / "held.args");
  const ToolResult retry = Provision(
      {"--tool", work_ / "tool", "--log", log, "cadmira", id.ConfigString()});
  const std::string verdict =
      Verdict("provisioned", "cadmira", id.sn, Addresses(id));
  ExpectRun(retry, kProvisioned, verdict, id.key, log);
  EXPECT_EQ(ReadFileOrDie(work_ / "calls"), "-c\n-r\n-w\n-r\n");
  const std::string text = WithoutTimes(ReadFileOrDie(log));
  // No wait for the lock was logged: its holder was gone.
  EXPECT_FALSE(Contains(text, "waits for")) << text;
}

// The tool's output comes back through a pipe made in TMPDIR: where none
// can be made, nothing runs and the verdict says so.
TEST_P(ProvisionFakeToolTest, NoPipeRunsNothing) {
  const Identity id = MakeIdentity(46);
  MakeFakeTool(work_ / "tool");
  FakeOutputs(work_.path(), SuccessOutput(id), 0, ReadReport(id), 0);
  const std::string log = work_ / "log";
  const std::string tmp = work_ / "no/such/dir";
  const char* const before = getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  const ToolResult result = Provision(
      {"--tool", work_ / "tool", "--log", log, "cadmira", id.ConfigString()});
  if (before != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  const std::string verdict = Verdict("no-tmpdir", "cadmira", "");
  ExpectRun(result, kNoTool, verdict, id.key, log);
  EXPECT_FALSE(FileExists(work_ / "calls"));
  const std::string head = "TIME nvram_provision: ";
  EXPECT_EQ(WithoutTimes(ReadFileOrDie(log)),
            head + "start product=cadmira\n" + head + "cannot make a pipe in " +
                tmp + "\n" + head + verdict);
}

TEST_P(ProvisionFakeToolTest, MissingToolRunsNothing) {
  const Identity id = MakeIdentity(43);
  const std::string log = work_ / "log";
  const ToolResult result = Provision(
      {"--log", log, "--tool", work_ / "none", "cadmira", id.ConfigString()});
  ExpectRun(result, kNoTool, Verdict("no-tool", "cadmira", ""), id.key, log);
  EXPECT_EQ(ListDir(store_.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Shells, ProvisionFakeToolTest,
                         ::testing::ValuesIn(kShells), ShellName);

// ---------------------------------------------------------------------------
// Command lines it refuses: a message on standard error, the verdict
// "usage-error" on standard output, status 2, and no tool run at all.

struct UsageCase {
  const char* name;
  std::vector<std::string> args;  // after --tool FAKE
  std::string product;            // in the verdict
  std::string err_part;           // in the message, when not empty
};

std::vector<UsageCase> UsageCases(const Identity& id,
                                  const std::string& bad_log) {
  return {
      {"config_missing", {"cadmira"}, "", ""},
      {"one_argument_too_many", {"cadmira", id.ConfigString(), "x"}, "", ""},
      {"unknown_option", {"--write", "cadmira", id.ConfigString()}, "", ""},
      {"log_without_file", {"--log"}, "", ""},
      {"unwritable_log",
       {"--log", bad_log, "cadmira", id.ConfigString()},
       "cadmira",
       bad_log},
      {"verify_only_and_replace",
       {"--verify-only", "--replace", "cadmira", id.ConfigString()},
       "",
       "--replace"},
      {"replace_and_verify_only",
       {"--replace", "--verify-only", "cadmira", id.ConfigString()},
       "",
       "--replace"},
      // A tag that could break the log's line, or none: the message names
      // it.
      {"tag_with_space",
       {"--tag", "slot 2", "cadmira", id.ConfigString()},
       "",
       "\"slot 2\""},
      {"tag_with_line_break",
       {"--tag", "a\nb", "cadmira", id.ConfigString()},
       "",
       "\"a\nb\""},
      {"tag_with_equals",
       {"--tag", "a=b", "cadmira", id.ConfigString()},
       "",
       "\"a=b\""},
      {"tag_with_colon_space",
       {"--tag", "a: b", "cadmira", id.ConfigString()},
       "",
       "\"a: b\""},
      {"empty_tag", {"--tag", "", "cadmira", id.ConfigString()}, "", "\"\""},
      {"tag_without_text", {"--tag"}, "", ""},
  };
}

class ProvisionUsageTest : public ProvisionTest {};

TEST_P(ProvisionUsageTest, RefusesAndRunsNothing) {
  const Identity id = MakeIdentity(51);
  MakeFakeTool(work_ / "tool");
  FakeOutputs(work_.path(), SuccessOutput(id), 0, ReadReport(id), 0);
  for (const UsageCase& c : UsageCases(id, work_ / "no/such/dir/log")) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--tool", work_ / "tool"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult result = Provision(args);
    ExpectRun(result, kUsage, Verdict("usage-error", c.product, ""), id.key, "",
              true);
    if (!c.err_part.empty()) {
      EXPECT_TRUE(Contains(result.err, c.err_part)) << result.err;
    }
    EXPECT_FALSE(FileExists(work_ / "calls"));
  }
  EXPECT_EQ(ListDir(store_.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Shells, ProvisionUsageTest,
                         ::testing::ValuesIn(kShells), ShellName);

}  // namespace
}  // namespace nvram_test
