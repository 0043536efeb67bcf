// nvram_provision's command line, signals, log and verdict.
#include "provision_command.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "product_table.h"
#include "program_start.h"
#include "provision_lock.h"
#include "provision_log.h"
#include "provision_run.h"
#include "station_modes.h"
#include "stop_signals.h"
#include "store_fs.h"

const char kProvisionUsage[] =
    "usage: nvram_provision [--log FILE] [--tag TEXT] [--wait SECONDS] "
    "[--verify-only | --replace] PRODUCT CONFIG_STRING|-";

namespace {

time_t Now() { return time(nullptr); }

bool IsTagText(const std::string& tag) {
  if (tag.empty()) return false;
  for (const char c : tag) {
    if (!IsVerdictCharacter(c)) return false;
  }
  return true;
}

// A whole number of seconds, 0 to a year.
bool ParseSeconds(const std::string& text, long* seconds) {
  constexpr long kMaxSeconds = 366L * 24 * 3600;
  if (text.empty() || text.size() > 8) return false;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxSeconds) return false;
  *seconds = value;
  return true;
}

// Writes `text` (the verdict, or --version's text) on standard output.
// When it cannot be written whole (standard output closed, full, its
// reader gone), one line on standard error says so: the status stays what
// it is, since it is true of the store. False when it was not written.
bool PrintAnswer(const std::string& text, const char* what) {
  errno = 0;
  if (WriteAll(STDOUT_FILENO, text)) return true;
  const int error = errno != 0 ? errno : EIO;
  static_cast<void>(WriteAll(
      STDERR_FILENO, std::string("nvram_provision: cannot write the ") + what +
                         ": " + std::generic_category().message(error) + "\n"));
  return false;
}

// Prints the verdict and returns its status; "log=failed" when the log
// failed, and then 6 for a run that passed.
int Answer(ProvisionVerdict verdict, const ProvisionLog& log) {
  if (log.failed()) {
    verdict.line += " log=failed";
    if (verdict.status == kProvisioned) verdict.status = kLogFailed;
  }
  static_cast<void>(PrintAnswer(verdict.line + "\n", "verdict"));
  return verdict.status;
}

// A usage error: the message and the usage line on standard error, the
// verdict on standard output, nothing run, nothing logged. The message
// names what is wrong and never quotes an argument's value: any argument
// may be a configuration string, key and all, put in the wrong place.
int UsageError(const std::string& message, const std::string& product) {
  WriteAll(STDERR_FILENO,
           "nvram_provision: " + message + "\n" + kProvisionUsage + "\n");
  PRODUCT_TYPE_T type;
  const std::string shown =
      ProductTypeFromWord(product.c_str(), &type) ? product : "";
  static_cast<void>(PrintAnswer(
      "result=usage-error product=" + shown + " serial=\n", "verdict"));
  return kUsageError;
}

// Whether the line check would take `path` for a configuration string
// (six fields of bytes that a line may hold): a string given after --log
// in the wrong place, never made into a file's name.
bool LooksLikeConfig(const std::string& path) {
  std::string line;
  return ConfigLineFault(&path, &line) == CheckFault::kNone;
}

}  // namespace

int RunProvisionCommand(int argc, char** argv, const LockPlace& place) {
  // Without handlers, a signal ends the run as by default: no verdict, but
  // never a run that goes on unasked.
  static_cast<void>(InstallStopSignals());
  ProvisionRequest request;
  std::string log_path;
  std::string tag;
  bool have_log = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--tool") {
      return UsageError(
          "--tool is gone: nvram_provision is a program and runs no tool", "");
    }
    if (arg == "--log") {
      if (!has_value || argv[i + 1][0] == '\0') {
        return UsageError("--log needs a file", "");
      }
      log_path = argv[++i];
      have_log = true;
    } else if (arg == "--tag") {
      if (!has_value) return UsageError("--tag needs a text", "");
      tag = argv[++i];
      if (!IsTagText(tag)) {
        return UsageError(
            "the tag is not one: a tag holds letters, digits and ._:- only, "
            "and at least one",
            "");
      }
    } else if (arg == "--wait") {
      if (!has_value) return UsageError("--wait needs a number of seconds", "");
      const std::string value = argv[++i];
      if (!ParseSeconds(value, &request.wait_seconds)) {
        return UsageError(
            "the wait is not one: a wait is a whole number of seconds, at "
            "most a year",
            "");
      }
    } else if (arg == "--verify-only" || arg == "--replace") {
      const bool replace = arg == "--replace";
      if (replace ? request.verify_only : request.replace) {
        return UsageError("--verify-only writes nothing: not with --replace",
                          "");
      }
      (replace ? request.replace : request.verify_only) = true;
    } else if (arg == "--help") {
      WriteAll(STDOUT_FILENO, std::string(kProvisionUsage) + "\n");
      return 0;
    } else if (arg == "--version") {
      return PrintAnswer(VersionText("nvram_provision"), "version") ? 0 : 1;
    } else if (arg == "--") {
      ++i;
      break;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // Its text may be anything: its place only.
      return UsageError("unknown option: argument " + std::to_string(i), "");
    } else {
      break;
    }
  }
  if (argc - i != 2) {
    return UsageError("expected PRODUCT and CONFIG_STRING, got " +
                          std::to_string(argc - i) + " arguments",
                      "");
  }
  request.product = argv[i];
  request.config = argv[i + 1];

  // The log must take our entries before anything runs.
  int log_fd = -1;
  if (have_log && LooksLikeConfig(log_path)) {
    return UsageError(
        "the log's path has the form of a configuration string: not taken",
        request.product);
  }
  if (have_log) {
    log_fd = ProvisionLog::OpenForAppend(log_path);
    if (log_fd < 0) {
      const bool no_reader = errno == ENXIO;
      return UsageError(
          std::string("cannot append to the log that --log names") +
              (no_reader ? ": a FIFO that no process reads" : ""),
          request.product);
    }
  }
  ProvisionLog log(log_fd, log_path, tag, Now, STDERR_FILENO);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, one thread
  const char* store_dir = getenv("NVRAM_STORE_DIR");
  ProvisionLock lock(nvram_posix::PosixFs(), ProvisionLockDir(place, store_dir),
                     HolderNoteName(place), place.make_dir);
  StationSeams seams = {&log, &lock, STDIN_FILENO, StopRequested,
                        STDERR_FILENO};
  const ProvisionVerdict verdict = RunStation(request, seams);
  return Answer(verdict, log);
}
