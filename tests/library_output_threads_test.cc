// The library's output under threads. One thread prints through the library
// (ReadInfo, whose line holds the device key) while another switches the
// output away from a function or a stream: once the switch has returned,
// the old function is never called again and the old stream never written,
// so its context may be freed and the stream closed at once (the sanitizers
// see any touch after that). Output functions are called one at a time in
// the whole process and may print and switch on their own thread, also
// while a record of the stand-in's store is open, and a forked child's
// output does not wait for a thread of its parent.
//
// Threads meet on atomics and condition variables; every loop is bounded
// by a count or by the other thread's progress.
#include "mw/utils/NVRamHelper"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "default_output_afterwards.h"
#include "fake_record_platform.h"
#include "process_store.h"
#include "record_store.h"
#include "records.h"
#include "store_fs.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using kelo_middleware::NVRamHelper;

const char kInfoText[] = "CDM123456789012:0123-flag:key-4567";
const std::string kInfoLine = std::string("product info:") + kInfoText + "\n";
constexpr uint32_t kInfoVersion = 654321;
const std::string kVersionLine = "info ver:654321\n";

// A store whose product-information record holds the text and version
// above, in memory; only the printing threads use it.
class OutputThreadsTest : public ::testing::Test {
 protected:
  OutputThreadsTest() {
    const std::string info = WithInfoVersion(
        WithInfoText(Filler(kInfoRecordSize, 3), kInfoText), kInfoVersion);
    platform_.records = {{kInfoLid, info}};
  }

  const DefaultOutputAfterwards restore_;
  FakeRecordPlatform platform_;
};

// Calls ReadInfo on a thread of its own until stopped; counts the calls
// that did not return 1.
class Printer {
 public:
  Printer()
      : thread_([this] {
          while (!stop_.load()) {
            std::string sn, flag, key;
            if (NVRamHelper::ReadInfo(sn, flag, key) != 1) ++failed_;
          }
        }) {}
  ~Printer() { Stop(); }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // Stops the thread and returns the failed calls.
  int Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return failed_;
  }

 private:
  std::atomic<bool> stop_{false};
  int failed_ = 0;  // the printing thread's own until joined
  std::thread thread_;
};

// --- The switch away from a function or a stream ------------------------

// The context of the output that one round switches away from.
struct Round {
  std::atomic<bool> inside{false};     // its output has been called
  std::atomic<bool> switching{false};  // the switch away is about to start
  uint64_t touches = 0;                // written by the output only
  FILE* stream = nullptr;              // the stream variant's stream
};

// The context of the round in progress, until the switch away from its
// output has returned; the context is freed right after. A call of an
// output whose context is not this one is counted, and its context never
// touched.
std::atomic<const Round*> live_round{nullptr};
std::atomic<int> late_calls{0};

// The number of times the output touches its context after the switch has
// begun: the window in which a switch that did not wait would return while
// the call is still running.
constexpr int kWindow = 20000;

// The round's output: on its first call it waits for the switch to start,
// then keeps touching its context for a while.
void Hold(Round* round) {
  const auto late = [round] {
    if (live_round.load() == round) return false;
    ++late_calls;
    return true;
  };
  if (late()) return;
  round->inside.store(true);
  while (!round->switching.load()) {
    if (late()) return;
    std::this_thread::yield();
  }
  for (int i = 0; i < kWindow; ++i) {
    if (late()) return;
    ++round->touches;
  }
}

void HoldFunction(void* context, const char* /*text*/, size_t /*length*/) {
  Hold(static_cast<Round*>(context));
}

// The write function of an unbuffered stream: every vfprintf of the library
// ends in one call of it.
ssize_t HoldStreamWrite(void* cookie, const char* /*buffer*/, size_t size) {
  Hold(static_cast<Round*>(cookie));
  return static_cast<ssize_t>(size);
}

enum class From { kFunction, kStream };
enum class To { kSilence, kStream, kFunction };

struct SwitchCase {
  From from;
  To to;
};

std::string SwitchCaseName(const SwitchCase& c) {
  const char* from = c.from == From::kFunction ? "Function" : "Stream";
  const char* to = c.to == To::kSilence  ? "SilenceOutput"
                   : c.to == To::kStream ? "SetOutputStream"
                                         : "SetOutputFunction";
  return std::string("From") + from + "By" + to;
}

void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << SwitchCaseName(c);
}

class SwitchAwayTest : public OutputThreadsTest,
                       public ::testing::WithParamInterface<SwitchCase> {};

std::atomic<int> other_calls{0};
void CountCall(void* /*context*/, const char* /*text*/, size_t /*length*/) {
  ++other_calls;
}

TEST_P(SwitchAwayTest, OldOutputIsNeverUsedOnceTheSwitchHasReturned) {
  constexpr int kRounds = 20;
  const SwitchCase c = GetParam();
  FILE* const other_stream = tmpfile();
  ASSERT_NE(other_stream, nullptr);
  late_calls.store(0);
  other_calls.store(0);

  // Every context made beforehand, so that none is ever made at the address
  // of one already freed: an old output's context is told from the live one
  // by its address alone.
  std::vector<std::unique_ptr<Round>> rounds;
  for (int i = 0; i < kRounds; ++i) rounds.push_back(std::make_unique<Round>());

  Printer printer;
  for (int i = 0; i < kRounds; ++i) {
    std::unique_ptr<Round>& round = rounds[static_cast<size_t>(i)];
    live_round.store(round.get());
    if (c.from == From::kFunction) {
      ASSERT_EQ(NVRamHelper::SetOutputFunction(HoldFunction, round.get()), 1);
    } else {
      round->stream = fopencookie(round.get(), "w",
                                  {nullptr, HoldStreamWrite, nullptr, nullptr});
      ASSERT_NE(round->stream, nullptr);
      ASSERT_EQ(setvbuf(round->stream, nullptr, _IONBF, 0), 0);
      ASSERT_EQ(NVRamHelper::SetOutputStream(round->stream), 1);
    }
    // The printing thread is inside the round's output; the switch starts
    // while it is still there.
    while (!round->inside.load()) std::this_thread::yield();
    round->switching.store(true);
    switch (c.to) {
      case To::kSilence:
        NVRamHelper::SilenceOutput();
        break;
      case To::kStream:
        ASSERT_EQ(NVRamHelper::SetOutputStream(other_stream), 1);
        break;
      case To::kFunction: {
        const int before = other_calls.load();
        ASSERT_EQ(NVRamHelper::SetOutputFunction(CountCall, nullptr), 1);
        // The printing thread's next text goes to the new function: wait
        // for it, so that every round shows it, however the threads are
        // scheduled.
        while (other_calls.load() == before) std::this_thread::yield();
        break;
      }
    }
    live_round.store(nullptr);
    // The call that was in progress ran to its end before the switch
    // returned: its window whole. The printing thread may have begun more
    // calls of the old output before the switch took the output's lock (on
    // a busy machine it does); each of them ran to its end too, so the
    // touches are whole windows, and a call that the switch left running
    // would have been cut short at the first touch after it returned.
    EXPECT_GE(round->touches, static_cast<uint64_t>(kWindow)) << "round " << i;
    EXPECT_EQ(round->touches % kWindow, 0u) << "round " << i;
    if (round->stream != nullptr) {
      EXPECT_EQ(fclose(round->stream), 0);
    }
    // Wiped, then freed: what a program does with a context that held a key.
    round->touches = 0;
    round->stream = nullptr;
    round.reset();
  }
  EXPECT_EQ(printer.Stop(), 0);
  EXPECT_EQ(late_calls.load(), 0);
  fclose(other_stream);
}

INSTANTIATE_TEST_SUITE_P(
    EverySwitch, SwitchAwayTest,
    ::testing::Values(SwitchCase{From::kFunction, To::kSilence},
                      SwitchCase{From::kFunction, To::kStream},
                      SwitchCase{From::kFunction, To::kFunction},
                      SwitchCase{From::kStream, To::kSilence},
                      SwitchCase{From::kStream, To::kStream},
                      SwitchCase{From::kStream, To::kFunction}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) {
      return SwitchCaseName(info.param);
    });

// --- Re-entrancy --------------------------------------------------------

// An output function may call an operation (its line comes to the output
// in force, nested in the call) and switch the output; neither waits on
// its own thread, and the switch holds from the next text on.
TEST_F(OutputThreadsTest, FunctionMayPrintAndSwitchOnItsOwnThread) {
  struct Nesting {
    std::vector<std::string> first;
    std::vector<std::string> second;
    int depth = 0;
  } nesting;
  ASSERT_EQ(NVRamHelper::SetOutputFunction(
                [](void* context, const char* text, size_t length) {
                  auto* n = static_cast<Nesting*>(context);
                  n->first.emplace_back(text, length);
                  if (n->depth++ > 0) return;
                  EXPECT_EQ(NVRamHelper::ReadInfover(), kInfoVersion);
                  EXPECT_EQ(
                      NVRamHelper::SetOutputFunction(
                          [](void* second, const char* t, size_t l) {
                            static_cast<Nesting*>(second)->second.emplace_back(
                                t, l);
                          },
                          n),
                      1);
                },
                &nesting),
            1);
  std::string sn, flag, key;
  EXPECT_EQ(NVRamHelper::ReadInfo(sn, flag, key), 1);
  EXPECT_EQ(NVRamHelper::ReadInfover(), kInfoVersion);
  EXPECT_EQ(nesting.first, (std::vector<std::string>{kInfoLine, kVersionLine}));
  EXPECT_EQ(nesting.second, std::vector<std::string>{kVersionLine});
}

// The same on the stand-in's store, with the nested operations made while
// the record being written is open: "write wifi mac:..." is printed after
// the write-open and before the record is written, so nothing of the store
// may be held across the print. The nested read sees the old address.
class OutputOnTheStoreTest : public ::testing::Test {
 protected:
  OutputOnTheStoreTest() : store_(dir_.path(), nvram_posix::PosixFs()) {
    nvram_standin::SetProcessStoreForTesting(&store_);
  }
  ~OutputOnTheStoreTest() override {
    nvram_standin::SetProcessStoreForTesting(nullptr);
  }

  const DefaultOutputAfterwards restore_;
  const TempDir dir_;
  nvram_standin::RecordStore store_;
};

TEST_F(OutputOnTheStoreTest, FunctionMayCallOperationsWhileARecordIsOpen) {
  const char old_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  const char new_mac[6] = {0x02, 0x66, 0x77, 0x00, 0x1f, 0x0e};
  NVRamHelper::SilenceOutput();
  ASSERT_EQ(NVRamHelper::WriteWifiMac(old_mac, 6), 1);

  struct Nested {
    std::vector<std::string> pieces;
    int read = -1;
    std::string mac;
  } nested;
  ASSERT_EQ(NVRamHelper::SetOutputFunction(
                [](void* context, const char* text, size_t length) {
                  auto* n = static_cast<Nested*>(context);
                  n->pieces.emplace_back(text, length);
                  char mac[6] = {};
                  n->read = NVRamHelper::ReadWifiMac(mac, 6);
                  n->mac.assign(mac, sizeof(mac));
                },
                &nested),
            1);
  EXPECT_EQ(NVRamHelper::WriteWifiMac(new_mac, 6), 1);
  NVRamHelper::SilenceOutput();
  char mac[6] = {};
  EXPECT_EQ(NVRamHelper::ReadWifiMac(mac, 6), 1);

  EXPECT_EQ(nested.pieces,
            std::vector<std::string>{"write wifi mac:02:66:77:00:1f:0e"});
  EXPECT_EQ(nested.read, 1);
  EXPECT_EQ(nested.mac, std::string(old_mac, 6));
  EXPECT_EQ(std::string(mac, 6), std::string(new_mac, 6));
}

// Two threads print into output functions that keep their pieces in one
// plain vector, and each sets the other from inside now and then: the calls
// take turns (ThreadSanitizer sees any two at once), nothing deadlocks, and
// no piece is lost. The threads print with a refused WriteVersionStr, which
// prints its text and touches no record.
struct Pieces {
  std::vector<std::string> pieces;
};
void KeepThenSwitchTo(NVRamHelper::OutputFunction next, void* context,
                      const char* text, size_t length) {
  auto* kept = static_cast<Pieces*>(context);
  kept->pieces.emplace_back(text, length);
  if (kept->pieces.size() % 7 == 0) {
    EXPECT_EQ(NVRamHelper::SetOutputFunction(next, context), 1);
  }
}
void KeepB(void* context, const char* text, size_t length);
void KeepA(void* context, const char* text, size_t length) {
  KeepThenSwitchTo(KeepB, context, text, length);
}
void KeepB(void* context, const char* text, size_t length) {
  KeepThenSwitchTo(KeepA, context, text, length);
}

TEST_F(OutputThreadsTest, FunctionCallsTakeTurnsAndMaySwitchWhileOthersWait) {
  constexpr int kCallsPerThread = 300;
  const std::string refused = "str abc verint 0 verlen 3";
  Pieces kept;
  ASSERT_EQ(NVRamHelper::SetOutputFunction(KeepA, &kept), 1);

  std::atomic<int> failed{0};
  const auto print = [&failed] {
    for (int i = 0; i < kCallsPerThread; ++i) {
      if (NVRamHelper::WriteVersionStr("abc") != 0) ++failed;
    }
  };
  std::thread first(print);
  std::thread second(print);
  first.join();
  second.join();
  NVRamHelper::SilenceOutput();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(kept.pieces,
            std::vector<std::string>(2 * kCallsPerThread, refused));
}

// --- fork ----------------------------------------------------------------

// A child forked while another thread of its parent is inside the output
// function: that thread does not exist in the child, and the child's
// switch and prints do not wait for it.
TEST_F(OutputThreadsTest, ForkedChildDoesNotWaitForAParentsThread) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
  } gate;
  ASSERT_EQ(NVRamHelper::SetOutputFunction(
                [](void* context, const char* /*text*/, size_t /*length*/) {
                  auto* g = static_cast<Gate*>(context);
                  std::unique_lock<std::mutex> lock(g->mutex);
                  g->inside = true;
                  g->changed.notify_all();
                  g->changed.wait(lock, [g] { return g->released; });
                },
                &gate),
            1);
  std::thread printer([] { NVRamHelper::ReadInfover(); });
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.changed.wait(lock, [&gate] { return gate.inside; });
  }

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::string text;
    NVRamHelper::SetOutputFunction(
        [](void* context, const char* t, size_t l) {
          static_cast<std::string*>(context)->append(t, l);
        },
        &text);
    const bool read = NVRamHelper::ReadInfover() == kInfoVersion;
    _exit(read && text == kVersionLine ? 0 : 1);
  }
  int status = 0;
  const pid_t waited = waitpid(child, &status, 0);
  {
    const std::lock_guard<std::mutex> lock(gate.mutex);
    gate.released = true;
  }
  gate.changed.notify_all();
  printer.join();
  ASSERT_EQ(waited, child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace nvram_test
