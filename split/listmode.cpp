/*
 * Writes the pages a page list names into one output file, in list order and with repeats. Listed
 * pages outside the input are reported first, with neighbouring missing pages merged into runs,
 * and no file is created when none is left. The BigTIFF choice is made from the listed pages'
 * bounds before the file exists. The output is told the planned count and where each page lies,
 * then pages are added; both steps must skip the same missing pages in the same order.
 */
#include "listmode.h"

#include <string>

#include "bigtiff.h"
#include "bufferedinput.h"
#include "reason.h"

namespace {

// Pages count from 1, so 0 and negatives are never pages; the cast to size_t is made only once
// page >= 1 holds.
bool IsPageOf(int32_t page, size_t page_count) {
  return page >= 1 && static_cast<size_t>(page) <= page_count;
}

// The length of the run of missing pages that starts at pages[first] and
// goes on one page at a time, up or down: "3-1000000" on a short input is
// told as one run, not as a million lines.
size_t MissingRun(const std::vector<int32_t>& pages, size_t first,
                  size_t page_count) {
  // Called only when pages[first] is missing. Example: pages {3, 4, 5} on a 2-page input give step
  // 1, end moves 1, 2, 3 and the run is 3; pages {3, 5} give step 2 and a run of 1.
  size_t end = first + 1;
  if (end < pages.size() && !IsPageOf(pages[end], page_count)) {
    // Taken in 64 bits so that pages near the int32 limits cannot overflow the difference.
    const int64_t step = int64_t{pages[end]} - pages[first];
    if (step == 1 || step == -1) {
      while (end < pages.size() && !IsPageOf(pages[end], page_count) &&
             int64_t{pages[end]} - pages[end - 1] == step)
        ++end;
    }
  }
  return end - first;
}

// Returns how many listed pages the input has.
size_t ReportMissingPages(const std::vector<int32_t>& pages, size_t page_count,
                          const SplitInput& input, const Console& console) {
  size_t present = 0;
  for (size_t i = 0; i < pages.size();) {
    if (IsPageOf(pages[i], page_count)) {
      ++present;
      ++i;
      continue;
    }
    const size_t run = MissingRun(pages, i, page_count);
    if (run == 1) {
      ShowMessage(console.messages,
                  "Page %d is outside input file %s (pages 1 to %zu); it was "
                  "skipped",
                  pages[i], input.name.c_str(), page_count);
    } else {
      ShowMessage(console.messages,
                  "Pages %d to %d are outside input file %s (pages 1 to %zu); "
                  "they were skipped",
                  pages[i], pages[i + run - 1], input.name.c_str(), page_count);
    }
    // Moves past the whole run, so each missing page is reported once and never counted as
    // present.
    i += run;
  }
  return present;
}

// Where the pages that the input has lie, in the list's order.
std::vector<PagePlace> ListedPlaces(const std::vector<uint64_t>& offsets,
                                    const std::vector<int32_t>& pages) {
  std::vector<PagePlace> places;
  for (const int32_t page : pages) {
    if (!IsPageOf(page, offsets.size())) continue;
    const auto index = static_cast<size_t>(page) - 1;
    places.push_back({offsets[index], index + 1});
  }
  return places;
}

// Adds the pages that the input has, in the list's order. Returns false
// when one of them could not be added whole.
bool AddListedPages(const SplitInput& input,
                    const std::vector<uint64_t>& offsets,
                    const std::vector<int32_t>& pages, OutputPages& output,
                    const Console& console) {
  bool whole = true;
  for (const int32_t page : pages) {
    if (!IsPageOf(page, offsets.size())) continue;
    const auto index = static_cast<size_t>(page) - 1;
    const PageAdded added = output.Add(InputPage{
        input.reader, offsets[index], PageLabel{input.name, index + 1}, nullptr,
        std::to_string(page) + ": "});
    // An unreadable page is reported and skipped while the rest of the list is still added; only
    // the result turns false.
    if (added == PageAdded::kUnreadable) {
      ShowMessage(console.messages,
                  "Could not read page %d of input file %s%s; it was skipped",
                  page, input.name.c_str(),
                  Reason(BufferedInput::TakeReadError(input.reader)).c_str());
      output.PlannedPageSkipped();
      whole = false;
      continue;
    }
    // A stop ends the adding at once; the caller still finishes the output.
    if (added == PageAdded::kStopped) return false;
    if (added != PageAdded::kWhole) whole = false;
  }
  return whole;
}

}  // namespace

bool ListedPagesNeedBigTiff(const PageIndex& index,
                            const std::vector<int32_t>& pages,
                            uint64_t big_tiff_from) {
  OutputSizeEstimate estimate(big_tiff_from);
  for (const int32_t page : pages)
    if (IsPageOf(page, index.bounds.size()))
      estimate.Add(index.bounds[static_cast<size_t>(page) - 1]);
  return estimate.NeedsBigTiff();
}

bool WriteListedPages(const SplitInput& input, const PageIndex& index,
                      const std::vector<int32_t>& pages,
                      const std::string& output_name, const Console& console) {
  const std::vector<uint64_t>& offsets = index.offsets;
  const size_t present =
      ReportMissingPages(pages, offsets.size(), input, console);
  // Checked before the output is created, so a list with no page of the input leaves no file
  // behind.
  if (present == 0) {
    ShowMessage(console.messages,
                "None of the listed pages is in input file %s; no output file "
                "was written",
                input.name.c_str());
    return false;
  }
  const bool big = ListedPagesNeedBigTiff(index, pages, console.big_tiff_from);
  OutputPages output = CreateOutput(output_name, input, big, console);
  if (!output.Ok()) return false;
  if (console.status != nullptr) console.status->SetTotal(present);
  // The plan counts repeats: the list {2, 2, 9} on a 3-page input plans 2 pages.
  output.SetPlannedPages([present] { return present; });
  output.Expect(input.reader, ListedPlaces(offsets, pages));
  const bool whole = AddListedPages(input, offsets, pages, output, console);
  // Also false when some listed page was missing, even though the file holds the others.
  return output.Finish() == OutputEnd::kWritten && whole &&
         present == pages.size();
}
