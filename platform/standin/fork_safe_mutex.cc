#include "fork_safe_mutex.h"

#include <pthread.h>

namespace nvram_standin {
namespace {

// Every ForkSafeMutex of the process. The list's own mutex is held from
// before a fork to after it, so the list is whole in the child too.
std::mutex& AllMutex() {
  static std::mutex all;
  return all;
}
ForkSafeMutex* all = nullptr;

}  // namespace

void ForkSafeMutex::RegisterForkHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
  });
}

ForkSafeMutex::ForkSafeMutex(InChild in_child, void* context)
    : in_child_(in_child), context_(context) {
  RegisterForkHandlers();
  const std::lock_guard<std::mutex> list(AllMutex());
  next_ = all;
  if (all != nullptr) all->prev_ = this;
  all = this;
}

ForkSafeMutex::~ForkSafeMutex() {
  const std::lock_guard<std::mutex> list(AllMutex());
  (prev_ != nullptr ? prev_->next_ : all) = next_;
  if (next_ != nullptr) next_->prev_ = prev_;
}

void ForkSafeMutex::lock() {
  mutex_.lock();
  holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void ForkSafeMutex::unlock() {
  holder_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

void ForkSafeMutex::BeforeFork() {
  AllMutex().lock();
  for (ForkSafeMutex* m = all; m != nullptr; m = m->next_) {
    // Only this thread sets the holder to itself, so the test holds.
    m->taken_for_fork_ = m->holder_.load(std::memory_order_relaxed) !=
                         std::this_thread::get_id();
    if (m->taken_for_fork_) m->mutex_.lock();
  }
}

void ForkSafeMutex::AfterForkInParent() {
  for (ForkSafeMutex* m = all; m != nullptr; m = m->next_) {
    if (m->taken_for_fork_) m->mutex_.unlock();
    m->taken_for_fork_ = false;
  }
  AllMutex().unlock();
}

void ForkSafeMutex::AfterForkInChild() {
  for (ForkSafeMutex* m = all; m != nullptr; m = m->next_) {
    if (m->taken_for_fork_) {
      if (m->in_child_ != nullptr) m->in_child_(m->context_);
      m->mutex_.unlock();
    }
    m->taken_for_fork_ = false;
  }
  AllMutex().unlock();
}

}  // namespace nvram_standin
