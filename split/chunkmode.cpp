#include "chunkmode.h"

#include "outputsize.h"

namespace {

enum class ChunkEnd { kFull, kLastPage, kUnreadable };

// Where the run stands in the input.
struct Cursor {
  uint64_t page = 1;  // the input page current in the reader, from 1
  bool all_copied = true;
};

bool Advance(const SplitInput& input, Cursor& cursor, const Console& console) {
  ++cursor.page;
  if (TIFFReadDirectory(input.reader)) return true;
  // A damaged chain: stopping here keeps the loop from copying the same
  // page again and again.
  ShowMessage(console.messages,
              "Could not read page %llu of input file %s; the pages before "
              "it were written",
              static_cast<unsigned long long>(cursor.page), input.name.c_str());
  return false;
}

// Copies pages into the open writer until it holds pages_per_file pages or
// the input ends. A page left out still takes its place in the file's
// count, so the files keep to the input's pages; only copied pages are
// counted in `written`.
ChunkEnd FillChunk(const SplitInput& input, TIFF* writer, int64_t file_number,
                   const ChunkPlan& plan, bool show_prefix, Cursor& cursor,
                   uint64_t& written, const Console& console) {
  for (int64_t page_in_file = 1;; ++page_in_file) {
    if (show_prefix)
      PrintProgress(console, "%lld:%lld: ", static_cast<long long>(file_number),
                    static_cast<long long>(page_in_file));
    const PageCopy copied =
        CopyPage(input.reader, writer, PageLabel{input.name, cursor.page},
                 console, input.copy_mode);
    if (copied != PageCopy::kWhole) cursor.all_copied = false;
    if (copied != PageCopy::kNotWritten) ++written;
    if (TIFFLastDirectory(input.reader)) return ChunkEnd::kLastPage;
    if (page_in_file >= plan.pages_per_file) {
      TIFFFlush(writer);
      return ChunkEnd::kFull;
    }
    if (copied != PageCopy::kNotWritten) {
      TIFFWriteDirectory(writer);
      TIFFFlush(writer);
    }
    if (!Advance(input, cursor, console)) return ChunkEnd::kUnreadable;
  }
}

}  // namespace

bool WriteChunks(const SplitInput& input, const ChunkPlan& plan,
                 const Console& console) {
  const bool big = OutputNeedsBigTiff(input.name, 1);
  const bool show_prefix = !TIFFLastDirectory(input.reader);
  if (console.status != nullptr && console.status->Active())
    console.status->SetTotal(TIFFNumberOfDirectories(input.reader));
  Cursor cursor;
  for (int64_t file_number = 1;; ++file_number) {
    const std::string name = ChunkName(plan.names, plan.separator, file_number);
    StagedOutput output = CreateOutput(name, input, big, console);
    if (!output) return false;
    uint64_t written = 0;
    const ChunkEnd end = FillChunk(input, output.get(), file_number, plan,
                                   show_prefix, cursor, written, console);
    // A file without pages is no TIFF any reader accepts.
    if (written == 0) {
      output.Discard();
    } else if (!FinishOutput(output, name, console)) {
      return false;
    }
    if (end == ChunkEnd::kUnreadable) return false;
    if (end == ChunkEnd::kLastPage) return cursor.all_copied;
    if (!Advance(input, cursor, console)) return false;
  }
}
