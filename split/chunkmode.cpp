#include "chunkmode.h"

#include <algorithm>
#include <string>

#include "bigtiff.h"
#include "pagecursor.h"
#include "pageindex.h"
#include "reason.h"

namespace {

enum class ChunkEnd { kFull, kLastPage, kStopped };

// Where the run stands: the input page it is on, and the output file its
// pages go to.
struct Cursor {
  explicit Cursor(const SplitInput& input) : pages(input.reader) {}
  PageCursor pages;
  uint64_t page = 1;  // counted from 1
  int64_t file_number = 1;
  bool all_copied = true;
};

void TellUnreadable(const SplitInput& input, Cursor& cursor,
                    const Console& console) {
  ShowMessage(console.messages,
              "Could not read page %llu of input file %s%s; the pages before "
              "it were written",
              static_cast<unsigned long long>(cursor.page), input.name.c_str(),
              Reason(cursor.pages.TakeReadError()).c_str());
}

bool Advance(const SplitInput& input, Cursor& cursor, const Console& console) {
  ++cursor.page;
  if (cursor.pages.Next()) return true;
  // A damaged chain: stopping here keeps the loop from copying the same
  // page again and again.
  TellUnreadable(input, cursor, console);
  return false;
}

// Adds pages to the output until it has been given pages_per_file pages or
// the input ends. A page left out still takes its place in the file's
// count, so the files keep to the input's pages.
ChunkEnd FillChunk(const SplitInput& input, const ChunkPlan& plan,
                   bool show_prefix, Cursor& cursor, OutputPages& output,
                   const Console& console) {
  for (int64_t page_in_file = 1;; ++page_in_file) {
    std::string prefix;
    if (show_prefix)
      prefix = std::to_string(cursor.file_number) + ":" +
               std::to_string(page_in_file) + ": ";
    const PageAdded added = output.Add(InputPage{
        input.reader, cursor.pages.offset(), PageLabel{input.name, cursor.page},
        cursor.pages.directory(), std::move(prefix)});
    if (added == PageAdded::kUnreadable) TellUnreadable(input, cursor, console);
    if (added == PageAdded::kStopped || added == PageAdded::kUnreadable)
      return ChunkEnd::kStopped;
    if (added != PageAdded::kWhole) cursor.all_copied = false;
    if (cursor.pages.Last()) return ChunkEnd::kLastPage;
    if (page_in_file >= plan.pages_per_file) return ChunkEnd::kFull;
    if (!Advance(input, cursor, console)) return ChunkEnd::kStopped;
  }
}

}  // namespace

bool WriteChunks(const SplitInput& input, const ChunkPlan& plan,
                 const Console& console) {
  Cursor cursor(input);
  const bool show_prefix = !cursor.pages.Last();
  // The pages are walked ahead of the copy as far as each output's bound
  // needs; to their end only when the status line or a page number needs
  // the count.
  PagesAhead ahead(input.reader, input.name);
  const auto count_pages = [&ahead] { return ahead.Count(); };
  if (console.status != nullptr && console.status->Active())
    console.status->SetTotal(count_pages());
  for (;; ++cursor.file_number) {
    const std::string name =
        ChunkName(plan.names, plan.separator, cursor.file_number);
    OutputSizeEstimate estimate(console.big_tiff_from);
    estimate.Add(ahead.TakeBound(static_cast<uint64_t>(plan.pages_per_file)));
    OutputPages output =
        CreateOutput(name, input, estimate.NeedsBigTiff(), console);
    if (!output.Ok()) return false;
    const uint64_t first = cursor.page;
    output.SetPlannedPages([&count_pages, first, &plan] {
      const uint64_t left = count_pages() - std::min(count_pages(), first - 1);
      return std::min(left, static_cast<uint64_t>(plan.pages_per_file));
    });
    const ChunkEnd end =
        FillChunk(input, plan, show_prefix, cursor, output, console);
    // A chunk whose every page was left out leaves no file.
    if (output.Finish() == OutputEnd::kFailed) return false;
    if (end == ChunkEnd::kStopped) return false;
    if (end == ChunkEnd::kLastPage) return cursor.all_copied;
    if (!Advance(input, cursor, console)) return false;
  }
}
