// Threads that run page jobs in the order they are given.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "pagejob.h"

// The threads hold back the signals that end a run from the moment they
// start: such a signal is taken by the thread that made them, which holds
// it back in turn while an output is rewritten in place.
class WorkerThreads {
 public:
  explicit WorkerThreads(unsigned count);
  // Lets the jobs being run finish, skips the rest, and joins the threads.
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // For as long as it lives, no job runs: it waits for those running to
  // finish, and the jobs given meanwhile wait for it to end. Does nothing
  // given no threads.
  class Pause {
   public:
    explicit Pause(WorkerThreads* threads);
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

   private:
    WorkerThreads* threads_;
  };

  void Give(std::shared_ptr<PageJob> job);

  // How many threads the system gave.
  size_t count() const { return threads_.size(); }

 private:
  class Stack {
   public:
    Stack();
    ~Stack();
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    bool mapped() const { return base_ != nullptr; }
    void* base() const { return base_; }

   private:
    void* base_ = nullptr;
  };

  bool Start();
  static void* Run(void* self);
  void Work();

  std::mutex mutex_;
  std::condition_variable waiting_;  // for a job, or to stop
  std::condition_variable idle_;     // for the running jobs to end
  std::deque<std::shared_ptr<PageJob>> jobs_;
  size_t running_ = 0;
  bool paused_ = false;
  bool stopping_ = false;
  std::vector<pthread_t> threads_;
  std::vector<std::unique_ptr<Stack>> stacks_;  // each outlives its thread
};
