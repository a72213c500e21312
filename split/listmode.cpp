#include "listmode.h"

#include "outputsize.h"
#include "pageindex.h"

namespace {

bool IsPageOf(int32_t page, size_t page_count) {
  return page >= 1 && static_cast<size_t>(page) <= page_count;
}

// The length of the run of missing pages that starts at pages[first] and
// goes on one page at a time, up or down: "3-1000000" on a short input is
// told as one run, not as a million lines.
size_t MissingRun(const std::vector<int32_t>& pages, size_t first,
                  size_t page_count) {
  size_t end = first + 1;
  if (end < pages.size() && !IsPageOf(pages[end], page_count)) {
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
    i += run;
  }
  return present;
}

struct Copied {
  size_t pages = 0;   // how many pages the output holds
  bool whole = true;  // false when a page failed to come out whole
};

// Writes the pages, skipping those the input lacks; `present` of them are
// in the input.
Copied CopyListedPages(const SplitInput& input,
                       const std::vector<uint64_t>& offsets,
                       const std::vector<int32_t>& pages, size_t present,
                       TIFF* writer, const Console& console) {
  Copied copied;
  size_t left = present;
  for (const int32_t page : pages) {
    if (!IsPageOf(page, offsets.size())) continue;
    --left;
    const auto index = static_cast<size_t>(page) - 1;
    if (!SelectPage(input.reader, offsets[index])) {
      ShowMessage(console.messages,
                  "Could not read page %d of input file %s; it was skipped",
                  page, input.name.c_str());
      copied.whole = false;
      continue;
    }
    PrintProgress(console, "%d: ", page);
    const PageCopy page_copy =
        CopyPage(input.reader, writer, PageLabel{input.name, index + 1},
                 console, input.copy_mode);
    if (page_copy != PageCopy::kWhole) copied.whole = false;
    if (page_copy == PageCopy::kNotWritten) continue;  // nothing to finish
    ++copied.pages;
    // The close finishes the last page.
    if (left > 0) TIFFWriteDirectory(writer);
    TIFFFlush(writer);
  }
  return copied;
}

}  // namespace

bool WriteListedPages(const SplitInput& input,
                      const std::vector<uint64_t>& offsets,
                      const std::vector<int32_t>& pages,
                      const std::string& output_name, const Console& console) {
  const size_t present =
      ReportMissingPages(pages, offsets.size(), input, console);
  if (present == 0) {
    ShowMessage(console.messages,
                "None of the listed pages is in input file %s; no output file "
                "was written",
                input.name.c_str());
    return false;
  }
  const bool big =
      OutputNeedsBigTiff(input.name, MostRepeats(pages, offsets.size()));
  StagedOutput output = CreateOutput(output_name, input, big, console);
  if (!output) return false;
  if (console.status != nullptr) console.status->SetTotal(present);
  const Copied copied =
      CopyListedPages(input, offsets, pages, present, output.get(), console);
  if (copied.pages == 0) {
    // A file without pages is no TIFF any reader accepts.
    output.Discard();
    return false;
  }
  return FinishOutput(output, output_name, console) && copied.whole &&
         present == pages.size();
}
