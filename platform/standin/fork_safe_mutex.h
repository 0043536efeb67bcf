// A mutex that fork() waits for: the child of a fork never inherits it held
// by a thread that the child does not have.
//
// Fork handlers (pthread_atfork) take every such mutex of the process
// before the fork, so that a fork made while another thread holds one
// waits until that thread lets go of it, and let go of them after it, in
// the parent and in the child. One held by the forking thread itself (a
// fork made from inside the call that holds it) is left alone: that call
// goes on in both processes and ends there. In the child, with the mutex
// still held, its `in_child` function runs first, so that its owner can
// drop what the child inherited of calls in flight on other threads. Only
// calls that are safe in the child of a threaded program may be made
// there (close, dup2, open and the like).
#ifndef NVRAM_STANDIN_FORK_SAFE_MUTEX_H_
#define NVRAM_STANDIN_FORK_SAFE_MUTEX_H_

#include <atomic>
#include <mutex>
#include <thread>

namespace nvram_standin {

class ForkSafeMutex {
 public:
  using InChild = void (*)(void* context);
  // `in_child` (may be null) is called with `context` in the child of a
  // fork, with the mutex held.
  ForkSafeMutex(InChild in_child, void* context);
  ~ForkSafeMutex();
  ForkSafeMutex(const ForkSafeMutex&) = delete;
  ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

  // BasicLockable, for std::lock_guard.
  void lock();
  void unlock();

 private:
  static void RegisterForkHandlers();
  static void BeforeFork();
  static void AfterForkInParent();
  static void AfterForkInChild();

  std::mutex mutex_;
  // The thread that holds it; a default id while nobody does.
  std::atomic<std::thread::id> holder_{};
  InChild in_child_;
  void* context_;
  bool taken_for_fork_ = false;
  ForkSafeMutex* prev_ = nullptr;
  ForkSafeMutex* next_ = nullptr;
};

}  // namespace nvram_standin

#endif  // NVRAM_STANDIN_FORK_SAFE_MUTEX_H_
