#include "workerthreads.h"

#include <sys/mman.h>

#include "interrupt.h"

namespace {

// Enough for libtiff's codecs and the copy, under the sanitizers too. The
// system's default, 8 MiB, is address space that a limit on it (ulimit -v)
// counts for every thread: with it, the writer of a run on many threads
// fell short where one thread had room to spare.
constexpr size_t kStackBytes = size_t{2} << 20;
// A page below each stack that no thread may touch: running off its end
// faults at once instead of writing over another mapping.
constexpr size_t kGuardBytes = 64 * 1024;

}  // namespace

// The threads' stacks are mapped here, not by the system, which keeps the
// stacks of threads that ended for threads to come: unmapped once their
// threads are joined, they give their address space back to the writer.
WorkerThreads::Stack::Stack() {
  void* mapped =
      mmap(nullptr, kGuardBytes + kStackBytes, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapped == MAP_FAILED) return;
  base_ = mapped;
  mprotect(base_, kGuardBytes, PROT_NONE);
}

WorkerThreads::Stack::~Stack() {
  if (base_ != nullptr) munmap(base_, kGuardBytes + kStackBytes);
}

bool WorkerThreads::Start() {
  auto stack = std::make_unique<Stack>();
  if (!stack->mapped()) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  const bool set =
      pthread_attr_setstack(&attributes,
                            static_cast<char*>(stack->base()) + kGuardBytes,
                            kStackBytes) == 0;
  pthread_t thread{};
  const bool started =
      set && pthread_create(&thread, &attributes, Run, this) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return false;
  threads_.push_back(thread);
  stacks_.push_back(std::move(stack));
  return true;
}

WorkerThreads::WorkerThreads(unsigned count) {
  threads_.reserve(count);
  stacks_.reserve(count);
  // A new thread starts with its maker's signal mask.
  const HeldSignals held;
  // The system may give fewer threads than asked for (a limit on processes
  // or on a container's tasks, or on memory); those it gave do the work.
  for (unsigned i = 0; i < count && Start(); ++i) {
  }
}

WorkerThreads::~WorkerThreads() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  waiting_.notify_all();
  for (const pthread_t thread : threads_) pthread_join(thread, nullptr);
}

void* WorkerThreads::Run(void* self) {
  static_cast<WorkerThreads*>(self)->Work();
  return nullptr;
}

WorkerThreads::Pause::Pause(WorkerThreads* threads) : threads_(threads) {
  if (threads_ == nullptr) return;
  std::unique_lock lock(threads_->mutex_);
  threads_->paused_ = true;
  threads_->idle_.wait(lock, [this] { return threads_->running_ == 0; });
}

WorkerThreads::Pause::~Pause() {
  if (threads_ == nullptr) return;
  {
    const std::lock_guard lock(threads_->mutex_);
    threads_->paused_ = false;
  }
  threads_->waiting_.notify_all();
}

void WorkerThreads::Give(std::shared_ptr<PageJob> job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  waiting_.notify_one();
}

void WorkerThreads::Work() {
  JobRunner runner;
  std::unique_lock lock(mutex_);
  for (;;) {
    waiting_.wait(lock,
                  [this] { return stopping_ || (!paused_ && !jobs_.empty()); });
    if (stopping_) return;
    std::shared_ptr<PageJob> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    runner.Run(*job);
    job.reset();
    lock.lock();
    if (--running_ == 0) idle_.notify_all();
  }
}
