// nvram_provision's command line, signals, log and verdict.
#include "provision_command.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "product_table.h"
#include "provision_lock.h"
#include "provision_log.h"
#include "provision_run.h"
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

// Prints the verdict and returns its status; "log=failed" when the log
// failed, and then 6 for a run that passed.
int Answer(ProvisionVerdict verdict, const ProvisionLog& log) {
  if (log.failed()) {
    verdict.line += " log=failed";
    if (verdict.status == kProvisioned) verdict.status = kLogFailed;
  }
  WriteAll(STDOUT_FILENO, verdict.line + "\n");
  return verdict.status;
}

// A usage error: the message and the usage line on standard error, the
// verdict on standard output, nothing run, nothing logged.
int UsageError(const std::string& message, const std::string& product) {
  WriteAll(STDERR_FILENO,
           "nvram_provision: " + message + "\n" + kProvisionUsage + "\n");
  PRODUCT_TYPE_T type;
  const std::string shown =
      ProductTypeFromWord(product.c_str(), &type) ? product : "";
  WriteAll(STDOUT_FILENO, "result=usage-error product=" + shown + " serial=\n");
  return kUsageError;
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
        return UsageError("the tag \"" + tag +
                              "\" is not one: a tag holds letters, digits and "
                              "._:- only, and at least one",
                          "");
      }
    } else if (arg == "--wait") {
      if (!has_value) return UsageError("--wait needs a number of seconds", "");
      const std::string value = argv[++i];
      if (!ParseSeconds(value, &request.wait_seconds)) {
        return UsageError("the wait \"" + value +
                              "\" is not one: a wait is a whole number of "
                              "seconds, at most a year",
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
    } else if (arg == "--") {
      ++i;
      break;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option: " + arg, "");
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
  if (have_log) {
    log_fd = ProvisionLog::OpenForAppend(log_path);
    if (log_fd < 0) {
      const bool no_reader = errno == ENXIO;
      return UsageError("cannot append to the log " + log_path +
                            (no_reader ? ": a FIFO that no process reads" : ""),
                        request.product);
    }
  }
  ProvisionLog log(log_fd, log_path, tag, Now, STDERR_FILENO);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, one thread
  const char* store_dir = getenv("NVRAM_STORE_DIR");
  ProvisionLock lock(nvram_posix::PosixFs(), ProvisionLockDir(place, store_dir),
                     HolderNoteName(place), place.make_dir);
  StationSeams seams = {&log, &lock, STDIN_FILENO, StopRequested};
  const ProvisionVerdict verdict = RunStation(request, seams);
  return Answer(verdict, log);
}
