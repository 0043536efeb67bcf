// The station's provisioning command, nvram_provision (tool/nvram_provision.sh
// as the build copies it beside the tool), run under each POSIX shell of the
// host: /bin/sh, bash and busybox sh. Against the built tool on a store in a
// temporary directory, against fake tools that print a chosen output, and
// with command lines it must refuse. Every case checks the exit status, the
// whole of standard output (the one verdict line), and that the device key
// is in neither the output nor the log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string>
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
};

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
                       const std::string& command = NVRAM_PROVISION_COMMAND) {
    std::vector<std::string> words = shell_;
    words.push_back(command);
    words.insert(words.end(), args.begin(), args.end());
    return RunCommand(words, store_dir.empty() ? store_.path() : store_dir);
  }

  // A fake nvram_helper at `path`: for "-w" and "-r" it prints the files
  // write.out and read.out beside it and exits with the status in
  // write.status and read.status; each run adds its option to calls.
  void MakeFakeTool(const std::string& path) {
    WriteFileOrDie(path,
                   "#!/bin/sh\n"
                   "d=${0%/*}\n"
                   "echo \"$1\" >>\"$d/calls\"\n"
                   "case $1 in -w) n=write ;; -r) n=read ;; *) exit 64 ;; "
                   "esac\n"
                   "cat \"$d/$n.out\"\n"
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
      EXPECT_GE(text.size(), verdict.size());
      EXPECT_EQ(
          text.substr(text.size() - std::min(text.size(), verdict.size())),
          verdict);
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
               "",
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
                   "",
                   true});
  // A write over an earlier identity.
  cases.push_back({"over_another_identity",
                   ToolCase::kHolding,
                   {},
                   "cadmira",
                   a,
                   a.Fields(),
                   b,
                   kProvisioned,
                   "provisioned",
                   "",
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
                   "",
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
  // The tool's failures: the pattern (a cadmira serial for vornak), an
  // unknown product word (the tool prints its usage text, no status line),
  // a store it cannot make.
  cases.push_back({"pattern",
                   ToolCase::kFresh,
                   {},
                   "vornak",
                   a,
                   a.Fields(),
                   {},
                   kWriteFailed,
                   "write-failed",
                   "",
                   false});
  cases.push_back({"unknown_product",
                   ToolCase::kFresh,
                   {},
                   "cadmiro",
                   a,
                   a.Fields(),
                   {},
                   kNoTool,
                   "no-status",
                   "step=write",
                   false});
  cases.push_back({"unwritable_store",
                   ToolCase::kUnwritable,
                   {},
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
    const std::string name = c.name[0] != '\0' ? c.name : "pass_" + c.product;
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
    args.push_back(c.fields.Joined());
    const ToolResult result = Provision(args, store_dir);
    ExpectRun(result, c.status, Verdict(c.result, c.product, c.id.sn, c.extra),
              c.id.key, log);
    if (c.holds_id) {
      EXPECT_EQ(RunTool({"-r"}, store_dir).out, ReadReport(c.id));
    }
  }
}

// The log holds both runs' whole output, the key masked, after what it
// held before.
TEST_P(ProvisionToolTest, LogsBothRunsWithTheKeyMasked) {
  const Identity id = MakeIdentity(31);
  const std::string log = work_ / "station.log";
  WriteFileOrDie(log, "earlier line\n");
  const ToolResult result =
      Provision({"--log", log, "--tool", NVRAM_HELPER_TOOL, "cadmira",
                 id.ConfigString()});
  const std::string verdict = Verdict("provisioned", "cadmira", id.sn);
  ExpectRun(result, kProvisioned, verdict, id.key, log);
  EXPECT_EQ(ReadFileOrDie(log),
            "earlier line\n"
            "nvram_provision: nvram_helper -w cadmira\n" +
                SuccessOutput(id) + "nvram_provision: nvram_helper -r\n" +
                Masked(ReadReport(id), id.key) + verdict);
}

// A log that takes no byte (/dev/full opens, every write fails): the runs
// are made, and the answer is log-failed with its own status.
TEST_P(ProvisionToolTest, LogThatCannotBeWritten) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const Identity id = MakeIdentity(32);
  const ToolResult result =
      Provision({"--log", "/dev/full", "--tool", NVRAM_HELPER_TOOL, "cadmira",
                 id.ConfigString()});
  ExpectRun(result, kLogFailed, Verdict("log-failed", "cadmira", id.sn), id.key,
            "", true);
  EXPECT_EQ(RunTool({"-r"}, store_.path()).out, ReadReport(id));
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
};

std::vector<FakeCase> FakeCases(const Identity& id) {
  Identity wifi = id;
  wifi.wifi[5] ^= 1;
  Identity key = id;
  key.key[0] = key.key[0] == '0' ? '1' : '0';
  Identity serial_flag = id;
  serial_flag.sn += "1";
  serial_flag.flag[35] = serial_flag.flag[35] == '0' ? '1' : '0';
  const std::string wrote = SuccessOutput(id);
  const std::string read = ReadReport(id);
  return {
      {"wifi_differs", wrote, 0, ReadReport(wifi), 0, kMismatch, "mismatch",
       "field=wifi-address", "-w\n-r\n"},
      {"key_differs", wrote, 0, ReadReport(key), 0, kMismatch, "mismatch",
       "field=key", "-w\n-r\n"},
      // A tool that echoes the configuration string, key and all, and then
      // reports another key: neither key is shown.
      {"echo_and_key_differs",
       "config:" + id.ConfigString() + "\nWrite NVRAM Success\n", 0,
       ReadReport(key), 0, kMismatch, "mismatch", "field=key", "-w\n-r\n"},
      {"serial_and_flag_differ", wrote, 0, ReadReport(serial_flag), 0,
       kMismatch, "mismatch", "field=serial,flag", "-w\n-r\n"},
      // The write's head and echoes, then nothing: no status line.
      {"write_without_status", WriteHead(id.type) + AddressEchoes(id), 0, read,
       0, kNoTool, "no-status", "step=write", "-w\n"},
      // A read report that stops before its status line.
      {"read_without_status", wrote, 0, read.substr(0, read.find("Read NVRAM")),
       0, kNoTool, "no-status", "step=read", "-w\n-r\n"},
      {"empty_output", "", 0, read, 0, kNoTool, "no-status", "step=write",
       "-w\n"},
      // A status line, but the tool did not exit 0.
      {"write_exit_status", wrote, 1, read, 0, kNoTool, "no-status",
       "step=write", "-w\n"},
      {"read_exit_status", wrote, 0, read, 139, kNoTool, "no-status",
       "step=read", "-w\n-r\n"},
      {"write_failed",
       WriteHead(id.type) + AddressEchoes(id) +
           "WriteWifi,327\nWrite NVRAM Failed\n",
       0, read, 0, kWriteFailed, "write-failed", "", "-w\n"},
      {"read_failed", wrote, 0, "Read NVRAM Failed\n", 0, kReadFailed,
       "read-failed", "", "-w\n-r\n"},
  };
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
    const std::string log = fake / "log";
    const ToolResult result = Provision(
        {"--tool", fake / "tool", "--log", log, "cadmira", id.ConfigString()});
    ExpectRun(result, c.status, Verdict(c.result, "cadmira", id.sn, c.extra),
              id.key, log);
    EXPECT_EQ(ReadFileOrDie(fake / "calls"), c.calls);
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
  ExpectRun(result, kProvisioned, Verdict("provisioned", "cadmira", id.sn),
            id.key, "");
  EXPECT_EQ(ReadFileOrDie(work_ / "calls"), "-w\n-r\n");
}

TEST_P(ProvisionFakeToolTest, MissingToolRunsNothing) {
  const Identity id = MakeIdentity(43);
  const std::string log = work_ / "log";
  const ToolResult result = Provision(
      {"--log", log, "--tool", work_ / "none", "cadmira", id.ConfigString()});
  ExpectRun(result, kNoTool, Verdict("no-tool", "cadmira", id.sn), id.key, log);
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
  std::string serial;             // in the verdict
};

std::vector<UsageCase> UsageCases(const Identity& id,
                                  const std::string& bad_log) {
  const ConfigFields f = id.Fields();
  const std::string five =
      f.sn + "," + f.ver + "," + f.bt + "," + f.wifi + "," + f.key;
  return {
      {"empty_config", {"cadmira", ""}, "cadmira", ""},
      {"line_break", {"cadmira", id.ConfigString() + "\n"}, "cadmira", ""},
      {"line_break_inside",
       {"cadmira", f.sn + "\n," + f.ver + "," + f.bt + "," + f.wifi + "," +
                       f.flag + "," + f.key},
       "cadmira",
       ""},
      {"five_fields", {"cadmira", five}, "cadmira", id.sn},
      {"seven_fields", {"cadmira", id.ConfigString() + ",x"}, "cadmira", id.sn},
      {"config_missing", {"cadmira"}, "", ""},
      {"one_argument_too_many", {"cadmira", id.ConfigString(), "x"}, "", ""},
      {"unknown_option", {"--write", "cadmira", id.ConfigString()}, "", ""},
      {"log_without_file", {"--log"}, "", ""},
      {"unwritable_log",
       {"--log", bad_log, "cadmira", id.ConfigString()},
       "cadmira",
       id.sn},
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
    ExpectRun(result, kUsage, Verdict("usage-error", c.product, c.serial),
              id.key, "", true);
    EXPECT_FALSE(FileExists(work_ / "calls"));
  }
  EXPECT_EQ(ListDir(store_.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Shells, ProvisionUsageTest,
                         ::testing::ValuesIn(kShells), ShellName);

}  // namespace
}  // namespace nvram_test
