#include "write_outcomes.h"

#include <algorithm>
#include <atomic>

namespace nvram_standin {
namespace {

struct Outcome {
  bool lost;
  bool published;
  DirId dir;
};

// One store's outcomes on one thread.
struct ThreadOutcomes {
  uint64_t store;
  std::vector<Outcome> kept;  // oldest first
  unsigned lost_dropped = 0;  // lost ones that went past kMaxOutcomesKept
};

thread_local std::vector<ThreadOutcomes> this_thread;

ThreadOutcomes* Find(uint64_t store) {
  for (ThreadOutcomes& outcomes : this_thread) {
    if (outcomes.store == store) return &outcomes;
  }
  return nullptr;
}

std::atomic<uint64_t> stores_made{0};

}  // namespace

bool BackupDue::HeldBy(const OpenDir& dir) const {
  return !lost && std::all_of(published_into.begin(), published_into.end(),
                              [&](const DirId& id) {
                                return dir.fd() >= 0 && id.dev == dir.dev() &&
                                       id.ino == dir.ino();
                              });
}

WriteOutcomes::WriteOutcomes() : id_(++stores_made) {}

void WriteOutcomes::Closed(bool lost, const OpenDir* published_into) const {
  ThreadOutcomes* outcomes = Find(id_);
  if (outcomes == nullptr) {
    this_thread.push_back({id_, {}, 0});
    outcomes = &this_thread.back();
  }
  Outcome outcome{lost, published_into != nullptr, {0, 0}};
  if (published_into != nullptr) {
    outcome.dir = {published_into->dev(), published_into->ino()};
  }
  if (outcomes->kept.size() == kMaxOutcomesKept) {
    if (outcomes->kept.front().lost) ++outcomes->lost_dropped;
    outcomes->kept.erase(outcomes->kept.begin());
  }
  outcomes->kept.push_back(outcome);
}

BackupDue WriteOutcomes::TakeForBackup() const {
  BackupDue due;
  ThreadOutcomes* outcomes = Find(id_);
  if (outcomes == nullptr) return due;
  std::vector<Outcome>& kept = outcomes->kept;
  if (!kept.empty()) {
    const Outcome own = kept.back();
    kept.pop_back();
    due.lost = own.lost;
    if (own.published) due.published_into.push_back(own.dir);
  } else if (outcomes->lost_dropped > 0) {
    --outcomes->lost_dropped;
    due.lost = true;
  }
  for (auto older = kept.begin(); older != kept.end();) {
    if (older->published) due.published_into.push_back(older->dir);
    if (older->lost) {
      older->published = false;
      ++older;
    } else {
      older = kept.erase(older);
    }
  }
  if (kept.empty() && outcomes->lost_dropped == 0) {
    this_thread.erase(this_thread.begin() + (outcomes - this_thread.data()));
  }
  return due;
}

}  // namespace nvram_standin
