// Threads that run page jobs in the order they are given.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pagejob.h"

class WorkerThreads {
 public:
  explicit WorkerThreads(unsigned count);
  // Lets the jobs being run finish, skips the rest, and joins the threads.
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  void Give(std::shared_ptr<PageJob> job);

  // How many threads the system gave.
  size_t count() const { return threads_.size(); }

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable waiting_;
  std::deque<std::shared_ptr<PageJob>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
