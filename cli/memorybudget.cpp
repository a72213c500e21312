#include "memorybudget.h"

void MemoryBudget::Share::ShrinkTo(uint64_t bytes) {
  if (budget_ == nullptr || bytes >= bytes_) return;
  budget_->used_.fetch_sub(bytes_ - bytes, std::memory_order_relaxed);
  bytes_ = bytes;
}

MemoryBudget::Share MemoryBudget::Take(uint64_t bytes, uint64_t fitting) {
  // Only this thread adds, so what others give back meanwhile only helps.
  const uint64_t used = used_.load(std::memory_order_relaxed);
  if (fitting > limit_ || used > limit_ - fitting) return {};
  used_.fetch_add(bytes, std::memory_order_relaxed);
  return Share(this, bytes);
}
