/*
 * Counts the pages and output files of one run. On a terminal, it redraws a single status line in
 * place, no more often than every kRedrawEvery once the opening delay has passed. PageDone counts
 * each page and decides when to Draw. Clear erases the line so a message can take its place,
 * Summarize replaces it with a closing line, and the destructor clears whatever is still shown.
 */
#include "statusline.h"

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// Carriage return, then erase to the end of the line.
constexpr char kErase[] = "\r\x1b[K";

}  // namespace

StatusLine::StatusLine(std::FILE* terminal, Clock::duration delay)
    : terminal_(terminal), start_(Clock::now()), next_draw_(start_ + delay) {}

StatusLine::~StatusLine() { Clear(); }

void StatusLine::PageDone(const std::string& file_name) {
  ++done_;
  if (terminal_ == nullptr) return;
  const Clock::time_point now = Clock::now();
  // Until the first draw, next_draw_ is start_ + delay, so a run shorter than delay never draws.
  if (now < next_draw_) return;
  next_draw_ = now + kRedrawEvery;
  Draw(file_name);
}

void StatusLine::Draw(const std::string& file_name) {
  if (total_ > 0) {
    std::fprintf(terminal_, "%spage %llu of %llu: %s", kErase,
                 static_cast<unsigned long long>(done_),
                 static_cast<unsigned long long>(total_), file_name.c_str());
  } else {
    std::fprintf(terminal_, "%spage %llu: %s", kErase,
                 static_cast<unsigned long long>(done_), file_name.c_str());
  }
  std::fflush(terminal_);
  shown_ = true;
}

void StatusLine::Clear() {
  // shown_ is set only by Draw, which a null terminal never reaches, so Clear never writes to a
  // null stream or erases text it did not draw.
  if (!shown_) return;
  std::fputs(kErase, terminal_);
  std::fflush(terminal_);
  shown_ = false;
}

namespace {

// Counted(1, "page", "pages") gives "1 page"; Counted(42, ...) gives "42 pages".
std::string Counted(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

void StatusLine::Summarize() {
  if (terminal_ == nullptr) return;
  Clear();
  const std::chrono::duration<double> took = Clock::now() - start_;
  std::fprintf(terminal_, "%s written to %s in %.1f s\n",
               Counted(done_, "page", "pages").c_str(),
               Counted(files_, "file", "files").c_str(), took.count());
  std::fflush(terminal_);
}
