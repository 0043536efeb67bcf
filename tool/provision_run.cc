// The station's steps, in one process.
#include "mw/utils/NVRamHelper"

#include "provision_run.h"

#include <string.h>

#include <optional>
#include <string>

#include "config_line_reader.h"
#include "front_end.h"
#include "product_table.h"
#include "station_modes.h"
#include "tool_output.h"
#include "wipe_string.h"

using kelo_middleware::NVRamHelper;

namespace {

// `text` with every occurrence of `secret` replaced by as many "*".
void MaskIn(std::string* text, const std::string& secret) {
  if (secret.empty()) return;
  for (size_t at = 0; (at = text->find(secret, at)) != std::string::npos;
       at += secret.size()) {
    text->replace(at, secret.size(), secret.size(), '*');
  }
}

class Station {
 public:
  Station(const ProvisionRequest& request, StationSeams& seams)
      : request_(request), seams_(seams) {
    PRODUCT_TYPE_T type;
    if (ProductTypeFromWord(request.product.c_str(), &type)) {
      type_ = type;
      product_ = request.product;
    }
  }

  ~Station() {
    WipeString(&given_key_);
    WipeString(&read_key_);
  }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  ProvisionVerdict Run();

 private:
  ProvisionVerdict Verdict(int status, const char* result,
                           const std::string& extra = "");
  ProvisionVerdict Interrupted(const char* step) {
    return Verdict(kInterrupted, "interrupted", std::string("step=") + step);
  }
  // Whether the platform layer gave up a library call's wait for the
  // store's own lock in this run: the call failed before it changed
  // anything, and nothing more is done.
  bool StoreWaitGivenUp() const {
    return waits_.has_value() && waits_->StoreWaitGivenUp();
  }
  // The verdict of a step whose wait for the store's lock was given up:
  // interrupted on a stop, else busy, the time of --wait up.
  ProvisionVerdict GivenUp(const char* step) {
    if (Stop()) return Interrupted(step);
    return Verdict(kBusy, "busy", std::string("step=") + step);
  }
  bool Stop() const { return seams_.stop != nullptr && seams_.stop(); }
  // Logs a step's output under `label`, the keys masked.
  void LogStep(const std::string& label, std::string text);
  // Reads the product information held, as "-r" reads it, and logs what
  // the library printed; the text printed.
  std::string ReadHeld();
  // Reads the identity as "-r" does, logs the report.
  void ReadStep(IdentityRead* id);

  // The bytes that ConfigLineFault takes; false with `*verdict` set when
  // the input cannot be had: "usage-error" with "reason=input" when
  // standard input cannot be read (the station's fault, not the string's),
  // "reason=terminal" when it is a terminal of another process group,
  // which is not read (one line on standard error says so).
  bool Input(std::string* input, ProvisionVerdict* verdict);

  const ProvisionRequest& request_;
  StationSeams& seams_;
  std::string product_;  // the product word, when it is one
  PRODUCT_TYPE_T type_ = PRODUCT_TYPE_TOTAL;
  std::string serial_;  // once the check has accepted the string
  std::string given_key_;
  std::string read_key_;  // as the log shows it (ShowAsCaptured)
  // From the lock step on: the bound on every wait for a lock.
  std::optional<LockWaits> waits_;
};

ProvisionVerdict Station::Verdict(int status, const char* result,
                                  const std::string& extra) {
  ProvisionVerdict verdict = {status, "result="};
  std::string& line = verdict.line;
  line.reserve(160);
  line += result;
  line += " product=";
  line += VerdictValue(product_);
  line += " serial=";
  line += VerdictValue(serial_);
  if (!extra.empty()) {
    line += ' ';
    line += extra;
  }
  seams_.log->Entry(line);
  return verdict;
}

void Station::LogStep(const std::string& label, std::string text) {
  const WipeAtExit wipe_text(&text);
  // The longer key first, so that neither leaves a part of the other.
  const bool read_longer = read_key_.size() > given_key_.size();
  MaskIn(&text, read_longer ? read_key_ : given_key_);
  MaskIn(&text, read_longer ? given_key_ : read_key_);
  text.insert(0, label + "\n");
  seams_.log->Entry(text);
}

std::string Station::ReadHeld() {
  std::string text;
  std::string sn;
  std::string flag;
  const WipeAtExit wipe_flag(&flag);
  {
    OutputCapture capture;
    NVRamHelper::ReadInfo(sn, flag, read_key_);
    text = capture.Take();
  }
  ShowAsCaptured(&read_key_);
  LogStep("identity held", text);
  return text;
}

void Station::ReadStep(IdentityRead* id) {
  std::string text;
  const WipeAtExit wipe_text(&text);
  {
    OutputCapture capture;
    *id = ReadIdentity();
    PrintReadReport(*id);
    text = capture.Take();
  }
  read_key_ = id->key;
  ShowAsCaptured(&read_key_);
  LogStep("nvram_helper -r", text);
}

bool Station::Input(std::string* input, ProvisionVerdict* verdict) {
  if (request_.config != "-") {
    // Its room first: a copy that grew would leave a part behind.
    input->reserve(request_.config.size() + 1);
    input->assign(request_.config).push_back('\n');
    return true;
  }
  // The reader gives the line room for its line end.
  switch (
      ReadBoundedLine(seams_.input_fd, kConfigLineMax, input, seams_.stop)) {
    case LineRead::kLine:
      input->push_back('\n');
      return true;
    case LineRead::kTooLong:
    case LineRead::kNothing:
      // No line end, or no byte at all: "too-long" or "lines".
      return true;
    case LineRead::kFailed:
      *verdict = Verdict(kUsageError, "usage-error", "reason=input");
      break;
    case LineRead::kNotOwnTerminal:
      static_cast<void>(
          WriteAll(seams_.err_fd,
                   std::string("nvram_provision: ") + kNotOwnTerminalText));
      *verdict = Verdict(kUsageError, "usage-error", "reason=terminal");
      break;
    case LineRead::kInterrupted:
      *verdict = Interrupted("input");
      break;
  }
  WipeString(input);
  return false;
}

ProvisionVerdict Station::Run() {
  std::string start = "start product=" + VerdictValue(product_);
  if (request_.verify_only) start += " verify-only";
  if (request_.replace) start += " replace";
  seams_.log->Entry(start + "\n");

  if (Stop()) return Interrupted("input");
  std::string input;
  const WipeAtExit wipe_input(&input);
  ProvisionVerdict verdict;
  if (!Input(&input, &verdict)) return verdict;
  // A stop that came while the line was read decides, also when the end
  // of the input came with it (a station's teardown closes its pipe).
  if (Stop()) return Interrupted("input");
  std::string line;
  const WipeAtExit wipe_line(&line);
  const std::string fault = ConfigLineFault(input, &line);
  if (!fault.empty()) return Verdict(kRefused, "refused", "reason=" + fault);
  if (product_.empty()) return Verdict(kRefused, "refused", "reason=product");

  // The check: every check of a write, no write. It reads nothing of the
  // store, so it is made before the lock: a refused string never waits for
  // it. Its entry is logged once the lock is held, in the order of a run.
  if (Stop()) return Interrupted("check");
  std::string reason_word;
  std::string checked;
  const WipeAtExit wipe_checked(&checked);
  int check_status;
  {
    OutputCapture capture;
    check_status = CheckConfigLine(product_.c_str(), line, &reason_word);
    checked = capture.Take();
  }
  if (check_status != 0) {
    LogStep("nvram_helper -c " + product_, checked);
    // A refusal without a reason word: the pattern cannot be built.
    if (reason_word.empty()) {
      return Verdict(kNoLock, "no-status", "step=check");
    }
    return Verdict(kRefused, "refused", "reason=" + reason_word);
  }

  // The fields as the write takes them, to compare with what is read back
  // (the check has just split and converted this line: no second split).
  ParsedConfig want;
  const WipeAtExit wipe_flag(&want.flag);
  const WipeAtExit wipe_key(&want.key);
  if (ParseConfig(line.c_str(), &want) != ConfigFault::kNone) {
    return Verdict(kNoLock, "no-status", "step=check");
  }

  if (Stop()) return Interrupted("lock");
  waits_.emplace(seams_.stop, request_.wait_seconds, seams_.waker);
  switch (seams_.lock->Take(*waits_, seams_.log)) {
    case LockTaken::kHeld:
      break;
    case LockTaken::kBusy:
      return Verdict(kBusy, "busy", "holder=" + seams_.lock->holder());
    case LockTaken::kNoLock:
      return Verdict(kNoLock, "no-lock",
                     std::string("reason=") + seams_.lock->reason());
    case LockTaken::kInterrupted:
      return Interrupted("lock");
  }
  LogStep("nvram_helper -c " + product_, checked);
  serial_ = want.sn;
  given_key_ = want.key;

  // A device that holds another identity is not written over: its stored
  // serial number (the text before the first ":" of the product
  // information) is not empty and is not CONFIG's.
  if (!request_.verify_only && !request_.replace) {
    if (Stop()) return Interrupted("check");
    std::string report = ReadHeld();
    const WipeAtExit wipe_report(&report);
    if (StoreWaitGivenUp()) return GivenUp("check");
    // The first line that starts "product info:" (the text is not copied
    // to find it: a copy would be one more to wipe).
    const std::string mark = "product info:";
    size_t from = mark.size();
    if (report.compare(0, mark.size(), mark) != 0) {
      const size_t info = report.find("\n" + mark);
      if (info == std::string::npos) {
        return Verdict(kReadFailed, "read-failed", "step=check");
      }
      from += info + 1;
    }
    const size_t end = report.find_first_of(":\n", from);
    const std::string held = report.substr(from, end - from);
    if (!held.empty() && held != want.sn) {
      return Verdict(kOccupied, "occupied", "held=" + VerdictValue(held));
    }
  }

  if (!request_.verify_only) {
    if (Stop()) return Interrupted("write");
    WriteOutcome outcome;
    std::string wrote;
    const WipeAtExit wipe_wrote(&wrote);
    {
      OutputCapture capture;
      outcome = WriteChecked(type_, line.c_str(), LockWaits::StopOrGivenUp);
      wrote = capture.Take();
    }
    const bool stopped =
        outcome == WriteOutcome::kStopped || StoreWaitGivenUp();
    LogStep("nvram_helper -w " + product_ + (stopped ? ": stopped" : ""),
            wrote);
    if (StoreWaitGivenUp()) return GivenUp("write");
    switch (outcome) {
      case WriteOutcome::kWritten:
        break;
      case WriteOutcome::kStopped:
        return Interrupted("write");
      case WriteOutcome::kRefused:
        // The write refused a string its check passed.
        return Verdict(kNoLock, "no-status", "step=write");
      case WriteOutcome::kFailed:
        return Verdict(kWriteFailed, "write-failed");
    }
  }

  if (Stop()) return Interrupted("read");
  IdentityRead id;
  const WipeAtExit wipe_read_flag(&id.flag);
  const WipeAtExit wipe_read_key(&id.key);
  ReadStep(&id);
  if (StoreWaitGivenUp()) return GivenUp("read");
  if (!id.ok) return Verdict(kReadFailed, "read-failed");
  const std::string bt = AddressText(id.btmac_bits);
  const std::string wifi = AddressText(id.wifimac_bits);
  std::string differs;
  const auto differ = [&differs](bool same, const char* name) {
    if (same) return;
    if (!differs.empty()) differs += ",";
    differs += name;
  };
  differ(id.sn == want.sn, "serial");
  differ(id.ver == want.verint, "version");
  differ(memcmp(id.btmac_bits, want.bt, kAddressSize) == 0, "bt-address");
  differ(memcmp(id.wifimac_bits, want.wifi, kAddressSize) == 0, "wifi-address");
  differ(id.flag == want.flag, "flag");
  differ(id.key == want.key, "key");
  if (!differs.empty())
    return Verdict(kMismatch, "mismatch", "field=" + differs);
  const std::string addresses =
      "bt-address=" + VerdictValue(bt) + " wifi-address=" + VerdictValue(wifi);
  return Verdict(kProvisioned,
                 request_.verify_only ? "verified" : "provisioned", addresses);
}

}  // namespace

bool IsVerdictCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' || c == '-';
}

std::string VerdictValue(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    if (!IsVerdictCharacter(c)) c = '?';
  }
  return shown;
}

ProvisionVerdict RunStation(const ProvisionRequest& request,
                            StationSeams& seams) {
  Station station(request, seams);
  return station.Run();
}
