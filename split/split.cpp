#include "split.h"

#include <algorithm>
#include <limits>

#include "arguments.h"
#include "chunkmode.h"
#include "listmode.h"
#include "message.h"
#include "outputfile.h"
#include "outputnames.h"
#include "pageindex.h"
#include "pagelist.h"
#include "reason.h"

namespace {

int32_t PageCountOf(const std::vector<uint64_t>& offsets) {
  constexpr size_t kMost = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::min(offsets.size(), kMost));
}

bool WriteFromFirstPage(const SplitInput& input, const ChunkPlan& plan,
                        const Console& console) {
  if (!TIFFSetDirectory(input.reader, 0)) {
    ShowMessage(console.messages, "Could not read page 1 of input file %s",
                input.name.c_str());
    return false;
  }
  return WriteChunks(input, plan, console);
}

// The text from where reading stopped, cut short when long: the whole list
// is shown beside it.
std::string RestOfList(const std::string& list, size_t read) {
  constexpr size_t kMostShown = 20;
  if (list.size() - read <= kMostShown) return list.substr(read);
  size_t end = read + kMostShown;
  // Not inside a UTF-8 sequence.
  while (end > read && (static_cast<unsigned char>(list[end]) & 0xC0) == 0x80)
    --end;
  return list.substr(read, end - read) + "...";
}

// Chunk mode takes "/C" as it is about to use it; say so where that is not
// as the command line reads.
void TellPagesPerFile(const SplitArguments& settings, const Console& console) {
  if (!settings.pages_per_file_note.empty())
    ShowMessage(console.messages, "%s", settings.pages_per_file_note.c_str());
}

void TellNoPage(const SplitArguments& settings, const Console& console) {
  const std::string each = settings.pages_per_file == 1
                               ? std::string("one")
                               : std::to_string(settings.pages_per_file);
  ShowMessage(console.messages,
              "Page list \"%s\" names no page; the pages are split %s per file",
              settings.page_list->c_str(), each.c_str());
}

void TellStop(const std::string& list, size_t read,
              const std::vector<int32_t>& pages, const Console& console) {
  constexpr size_t kMostRuns = 10;
  ShowMessage(console.messages,
              "Reading of page list \"%s\" stopped at \"%s\"; pages taken: %s",
              list.c_str(), RestOfList(list, read).c_str(),
              DescribePages(pages, kMostRuns).c_str());
}

bool WriteChunksFromFirstPage(const SplitInput& input, const ChunkPlan& plan,
                              const SplitArguments& settings,
                              const Console& console) {
  TellNoPage(settings, console);
  TellPagesPerFile(settings, console);
  return WriteFromFirstPage(input, plan, console);
}

// Only page-list mode needs the page count, so only it walks the whole
// chain before writing.
bool SplitPages(const SplitInput& input, const SplitArguments& settings,
                const std::string& output_name, const Console& console) {
  const NameParts names = SplitOutputName(output_name);
  const ChunkPlan plan{names, settings.separator, settings.pages_per_file};
  if (!settings.page_list) {
    TellPagesPerFile(settings, console);
    return WriteChunks(input, plan, console);
  }

  const std::string& list = *settings.page_list;
  const PageIndex index = IndexPages(input.reader, input.name);
  std::vector<int32_t> pages;
  const PageListReading reading =
      ParsePageList(list, pages, PageCountOf(index.offsets));
  if (reading.result == PageListResult::kTooLong) {
    ShowMessage(console.messages,
                "The page list names more than %zu pages; nothing was written",
                kMaxPageListEntries);
    return false;
  }
  // A list that names nothing means the same as no list at all.
  if (pages.empty())
    return WriteChunksFromFirstPage(input, plan, settings, console);
  if (reading.read < list.size()) TellStop(list, reading.read, pages, console);
  // The list counts from the end on what the walk found: a failing disk
  // stops the run before anything is written.
  if (index.read_error != 0) {
    ShowMessage(console.messages,
                "Could not read input file %s%s; nothing was written",
                input.name.c_str(), Reason(index.read_error).c_str());
    return false;
  }
  if (!index.whole) {
    ShowMessage(console.messages,
                "The pages of input file %s break off after page %zu; the "
                "page list counts only the pages up to it",
                input.name.c_str(), index.offsets.size());
  }
  return WriteListedPages(input, index, pages, PageListName(names), console) &&
         index.whole;
}

// The command line is read as it is, but a name after the output may have
// been meant as an input, as a shell pattern before the output name gives.
void TellIgnoredNames(const std::vector<std::string>& ignored,
                      const Console& console) {
  if (ignored.empty()) return;
  std::string names;
  for (const std::string& name : ignored) {
    if (!names.empty()) names += ' ';
    names += name;
  }
  ShowMessage(console.messages, "File names after the output were ignored: %s",
              names.c_str());
}

// A file name meant as the input or output may have gone to "/SR" as its
// value, when the page list was left out: say what was taken.
void TellPageListTaken(const SplitArguments& settings, const Console& console) {
  if (settings.page_list)
    ShowMessage(console.messages, "\"%s\" was taken as the page list after /SR",
                settings.page_list->c_str());
}

}  // namespace

int RunSplit(const std::vector<std::string>& args, const Console& console) {
  const SplitArguments settings = ScanArguments(args);
  if (settings.input)
    TellOptionLookAlike(console.messages, *settings.input,
                        "/C, /D, /SR and /RAW");
  TellIgnoredNames(settings.ignored, console);
  if (!settings.input) {
    ShowMessage(console.messages, "Please specify input file to split");
    TellPageListTaken(settings, console);
    return 2;
  }
  if (!settings.output) {
    ShowMessage(console.messages, "Please specify output file");
    TellPageListTaken(settings, console);
    return 2;
  }
  const std::string& output_name = *settings.output;
  if (!NameFits(output_name, console)) return 1;
  const std::string& input_name = *settings.input;
  TiffFile input = TiffFile::OpenInput(input_name);
  if (!input) {
    ShowMessage(console.messages, "Could not open input file %s%s",
                input_name.c_str(), input.WhyNotOpened().c_str());
    return 1;
  }
  bool all_done = SplitPages(
      SplitInput{input.get(), input_name,
                 settings.raw ? CopyMode::kRaw : CopyMode::kReencode},
      settings, output_name, console);
  // A failure reported above already accounts for the input's errors.
  if (!input.Close() && all_done) {
    TellDamaged(console.messages, input_name, input.FirstErrorIn());
    all_done = false;
  }
  return all_done ? 0 : 1;
}
