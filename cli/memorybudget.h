// Memory that work done ahead of the writer may hold at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

// One budget for the whole run, whatever the thread count: the thread that
// hands out work takes a share for each piece before handing it out, and
// the share comes back, from whichever thread, as the piece's memory is
// freed.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t bytes) : limit_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)),
          bytes_(std::exchange(other.bytes_, 0)) {}
    Share& operator=(Share&& other) noexcept {
      std::swap(budget_, other.budget_);
      std::swap(bytes_, other.bytes_);
      return *this;
    }
    ~Share() { ShrinkTo(0); }

    explicit operator bool() const { return budget_ != nullptr; }
    // Gives back all but `bytes`, when it holds more.
    void ShrinkTo(uint64_t bytes);

   private:
    friend class MemoryBudget;
    Share(MemoryBudget* budget, uint64_t bytes)
        : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };

  // A share of `bytes`, or an empty one unless `fitting` of them fit within
  // the limit beside the shares out. The rest is what the thread that hands
  // out the work would have needed to do it itself. Called by that thread
  // only.
  Share Take(uint64_t bytes, uint64_t fitting);
  uint64_t limit() const { return limit_; }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};
