#include "outputpages.h"

#include <cstdio>

#include "blocklists.h"
#include "blocks.h"
#include "bufferedinput.h"
#include "directorywriter.h"
#include "outputsink.h"
#include "ownedtree.h"
#include "pagedirectory.h"
#include "reason.h"
#include "storedpage.h"
#include "tifftypes.h"

namespace {

// The total a page at `page` is given when its output holds `count` pages:
// 0, "not known", past what TIFF's 16 bits hold, or where the count does
// not reach the page.
uint16_t TotalOf(uint64_t count, uint64_t page) {
  return count > UINT16_MAX || count <= page ? 0 : static_cast<uint16_t>(count);
}

bool HasMode(const char* mode, char letter) {
  return std::string(mode).find(letter) != std::string::npos;
}

RawFile RawOutput(BufferedOutput* file, const char* mode) {
  return RawFile(FileAccess{file, BufferedOutput::Read, BufferedOutput::Write,
                            BufferedOutput::Seek, BufferedOutput::Size},
                 HasMode(mode, '8'), HasMode(mode, 'b'));
}

// Makes the page at offset the reader's current page. Unlike selecting by
// number, this does not walk the chain from the first page.
bool SelectPage(TIFF* reader, uint64_t offset) {
  return TIFFCurrentDirOffset(reader) == offset ||
         TIFFSetSubDirectory(reader, offset) == 1;
}

}  // namespace

OutputPages::OutputPages(StagedOutput file, const std::string& name,
                         const char* write_mode, const Console& console,
                         CopyMode mode)
    : file_(std::move(file)),
      encoder_notes_(
          std::make_unique<FileNotes>(name, LibtiffMessages::kShown)),
      name_(name),
      write_mode_(write_mode),
      console_(&console),
      mode_(mode) {
  if (file_) output_.emplace(RawOutput(file_.get(), write_mode));
}

OutputPages OutputPages::Create(const std::string& name, const char* write_mode,
                                const Console& console, CopyMode mode) {
  StagedOutput file = StagedOutput::Create(name);
  if (!file && !file.unusable_temp_folder().empty())
    ShowMessage(console.messages,
                "Could not open output file %s: no temporary file could be "
                "made in %s%s",
                name.c_str(), file.unusable_temp_folder().c_str(),
                Reason(file.error()).c_str());
  else if (!file)
    ShowMessage(console.messages, "Could not open output file %s%s",
                name.c_str(), Reason(file.error()).c_str());
  OutputPages output(std::move(file), name, write_mode, console, mode);
  if (output.output_ && !output.output_->WriteHeader()) output.Stop();
  return output;
}

bool OutputPages::HadError() const {
  return file_.HadError() || encoder_notes_->error_seen();
}

// An output that could not take a page whole cannot be committed (its file
// had an error), so no later page is copied into it, and the user hears
// once which output it was, and the first page whose bytes were lost.
PageAdded OutputPages::Stop() {
  stopped_ = true;
  const std::optional<uint64_t> at =
      file_ ? file_.get()->failed_at() : std::nullopt;
  ShowMessage(
      console_->messages, "Could not write page %llu to output file %s%s",
      static_cast<unsigned long long>(at ? PageHolding(*at) : pages_ + 1),
      name_.c_str(), Reason(file_.error()).c_str());
  return PageAdded::kStopped;
}

// The page about to be added begins where the file ends now. Pages wholly
// on the disk are forgotten: a write that fails is a later one.
void OutputPages::NotePageStart() {
  const uint64_t page = pages_ + 1;
  const std::optional<uint64_t> end = output_->End();
  if (!end) return;
  if (!page_starts_.empty() && page_starts_.back().second == page)
    page_starts_.pop_back();  // the page before it was left out
  page_starts_.emplace_back(*end, page);
  const uint64_t on_disk = file_.get()->on_disk();
  while (page_starts_.size() > 1 && page_starts_[1].first <= on_disk)
    page_starts_.pop_front();
}

// The page whose bytes lie at `at`; the page being added where it lies
// before every page remembered (a link written into the page before).
uint64_t OutputPages::PageHolding(uint64_t at) const {
  uint64_t page = pages_ + 1;
  if (page_starts_.empty() || at < page_starts_.front().first) return page;
  for (const auto& [start, number] : page_starts_)
    if (start <= at) page = number;
  return page;
}

// The page gets its own place: counted from 0 in this output, out of the
// pages the output will hold. TIFF keeps both in 16 bits: a total past that
// is written as 0, "not known", and a page past it gets no number.
std::optional<std::pair<uint16_t, uint16_t>> OutputPages::NumberFor(
    const RawDirectory& stored) {
  if (!HasPageNumber(stored) || pages_ > UINT16_MAX) return std::nullopt;
  if (!planned_) planned_ = planned_count_ ? planned_count_() : 0;
  const uint16_t given = TotalFor(pages_);
  if (total_given_ && *total_given_ != given) totals_differ_ = true;
  total_given_ = given;
  return std::pair(static_cast<uint16_t>(pages_), given);
}

// The total for the page at `page` as far as it is known while pages are
// still added: the plan less the pages left out so far.
uint16_t OutputPages::TotalFor(uint64_t page) const {
  const uint64_t planned = planned_.value_or(0);
  return TotalOf(planned > skipped_ ? planned - skipped_ : 0, page);
}

// True when a numbered page was given a total other than the pages the
// output ends with: the plan counted a page left out after it, or pages a
// run that stopped early never reached.
bool OutputPages::TotalsAreStale() const {
  return total_given_ &&
         (totals_differ_ || *total_given_ != TotalOf(pages_, 0));
}

// The numbered pages' entries are mended in place once the output holds
// all its pages.
bool OutputPages::MendTotals() {
  const RawFile& file = *output_;
  std::optional<uint64_t> page = file.FirstDirectory();
  for (uint64_t index = 0; index < pages_ && index <= UINT16_MAX; ++index) {
    const std::optional<RawDirectory> directory =
        page ? file.ReadDirectory(*page) : std::nullopt;
    if (!directory) return false;
    for (const RawEntry& entry : directory->entries) {
      if (entry.tag != TIFFTAG_PAGENUMBER) continue;
      const std::optional<std::vector<uint64_t>> numbers =
          file.ReadNumbers(entry, 2);
      if (!numbers || numbers->size() != 2 || numbers->front() != index)
        continue;
      const size_t unit = TypeSize(entry.type);
      if (!file.WriteNumber(entry.value_at + unit, TotalOf(pages_, index),
                            unit))
        return false;
    }
    page = directory->next;
  }
  return true;
}

// Moves the blocks of each list the page's image is not read from, as
// stored; a list that cannot be moved is left out and told. False when the
// output could not be written.
bool OutputPages::MoveOtherLists(const RawFile& input,
                                 const RawDirectory& stored,
                                 const PageLabel& page,
                                 std::vector<MovedList>& moved, bool& whole) {
  for (const BlockList& list : ListsOf(stored).others) {
    OutputSink list_sink(*output_, *file_.get());
    const std::optional<bool> stored_list =
        StoreBlockList(input, list, list_sink);
    if (!stored_list) {
      ShowMessage(console_->messages,
                  "Entry %u of page %s lists blocks whose byte counts cannot "
                  "be read; it was left out",
                  list.offsets->tag, PageOfFile(page).c_str());
      whole = false;
      continue;
    }
    if (!*stored_list) return false;
    const auto count = static_cast<uint32_t>(list.offsets->count);
    moved.push_back({list.offsets->at, list.byte_counts->at,
                     list_sink.TakeOffsets(count), list_sink.TakeSizes(count)});
  }
  return true;
}

// libtiff reckons the byte counts of a page that stores other than one for
// each of its blocks; what it reckoned is written, and said.
void OutputPages::TellByteCountsNotStored(const RawDirectory& stored,
                                          uint32_t blocks,
                                          const CopiedPage& copied,
                                          const PageLabel& page, bool& whole) {
  const RawEntry* counts = ListsOf(stored).image.byte_counts;
  if (counts == nullptr || counts->count == blocks ||
      !copied.reencoding.entries.empty())
    return;
  ShowMessage(console_->messages,
              "Page %s stores %llu byte counts for its %u %s; those libtiff "
              "reckons were written",
              PageOfFile(page).c_str(),
              static_cast<unsigned long long>(counts->count), blocks,
              copied.tiled ? "tiles" : "strips");
  whole = false;
}

// The page before links to this one, and this one is the last for now.
bool OutputPages::Link(uint64_t page_offset) {
  const RawFile& file = *output_;
  if (link_at_ == 0) link_at_ = file.FirstLink();
  const std::optional<uint64_t> link = file.LinkOf(page_offset);
  if (!link || !file.WriteLink(link_at_, page_offset)) return false;
  link_at_ = *link;
  return true;
}

// The page's blocks: as stored, without libtiff, where that is all they
// need (under "/RAW" the blocks of every codec, in the default mode those
// it does not decode), else through libtiff, on the page then; `read`
// turns false when libtiff cannot read it.
CopiedPage OutputPages::CopyBlocks(TIFF* reader, const RawFile& input,
                                   const RawDirectory& stored, uint64_t offset,
                                   const PageLabel& page,
                                   const std::string& prefix, BlockSink& sink,
                                   bool& read) {
  CopiedPage copied;
  if (const std::optional<uint32_t> empty =
          BlocksWithoutData(input, stored, copied.tiled)) {
    if (!prefix.empty()) PrintProgress(*console_, "%s", prefix.c_str());
    for (uint32_t block = 0; block < *empty; ++block)
      PrintBlockProgress(*console_, 0, 0);
    ShowMessage(console_->messages,
                "The %s of page %s hold no data (their byte counts are 0, as "
                "a writer leaves blocks it never wrote); the page was written "
                "as stored, without data",
                copied.tiled ? "tiles" : "strips", PageOfFile(page).c_str());
    copied.blocks = *empty;
    copied.outcome = PageOutcome::kDamaged;
    return copied;
  }
  const std::optional<StoredBlocks> blocks =
      StoredBlocksOf(input, stored, output_->big_endian());
  if (blocks && (mode_ == CopyMode::kRaw || !blocks->decoded_by_default)) {
    if (!prefix.empty()) PrintProgress(*console_, "%s", prefix.c_str());
    copied.tiled = blocks->tiled;
    copied.blocks = static_cast<uint32_t>(blocks->offsets.size());
    copied.outcome =
        CopyStoredBlocks(reader, input, *blocks, sink, page, *console_)
            ? PageOutcome::kWhole
            : PageOutcome::kDamaged;
    return copied;
  }
  read = SelectPage(reader, offset);
  if (!read) return copied;
  if (!prefix.empty()) PrintProgress(*console_, "%s", prefix.c_str());
  // libtiff reads a directory cut short with warnings at most.
  if (!input.Holds(stored))
    ShowMessage(console_->messages,
                "The directory of page %s reaches past the end of the file; "
                "some of its fields, or the pages after it, may be lost",
                PageOfFile(page).c_str());
  // "/RAW" moves bytes, which other threads would not make faster.
  PageWorkers* workers =
      mode_ == CopyMode::kReencode ? console_->workers : nullptr;
  BlockWork* work = workers != nullptr
                        ? workers->Start(reader, page, name_, write_mode_)
                        : nullptr;
  if (workers != nullptr)
    workers->CheckOwned(reader,
                        CheckedImagesOwned(reader, stored, offset, mode_,
                                           WrittenOwned(page.file_name)));
  copied = CopyPage(
      reader, PageOut{sink, name_, write_mode_, encoder_notes_->Handlers()},
      page, *console_, mode_, work);
  if (work != nullptr) workers->Done();
  if (!input.Holds(stored) && copied.outcome == PageOutcome::kWhole)
    copied.outcome = PageOutcome::kDamaged;
  return copied;
}

PageAdded OutputPages::Add(const InputPage& in) {
  if (!Ok()) return PageAdded::kStopped;
  const RawFile input(in.reader);
  std::optional<RawDirectory> read_here;
  if (in.stored == nullptr) {
    read_here = input.ReadPageDirectory(in.offset);
    if (!read_here) return PageAdded::kUnreadable;
  }
  const RawDirectory& stored = in.stored != nullptr ? *in.stored : *read_here;
  NotePageStart();
  OutputSink sink(*output_, *file_.get());
  bool read = true;
  const CopiedPage copied = CopyBlocks(in.reader, input, stored, in.offset,
                                       in.label, in.prefix, sink, read);
  if (!read) return PageAdded::kUnreadable;
  if (HadError()) return Stop();
  if (copied.outcome == PageOutcome::kNotWritten) {
    if (console_->workers != nullptr) console_->workers->OwnedDone();
    PlannedPageSkipped();
    return PageAdded::kLeftOut;
  }
  bool whole = copied.outcome == PageOutcome::kWhole;
  if (!WriteDirectories(in, input, stored, copied, sink, whole)) return Stop();
  TellReadError(in, whole);
  ++pages_;
  if (console_->status != nullptr)
    console_->status->PageDone(in.label.file_name);
  return whole ? PageAdded::kWhole : PageAdded::kDamaged;
}

// A read of the page's file that failed and was not told with what it cost
// (a read that succeeded when tried again): a failing disk is told as
// such, and the run does not end as if all was well.
void OutputPages::TellReadError(const InputPage& in, bool& whole) const {
  const int read_error = BufferedInput::TakeReadError(in.reader);
  if (read_error == 0) return;
  ShowMessage(console_->messages, "A read of page %s failed%s",
              PageOfFile(in.label).c_str(), Reason(read_error).c_str());
  whole = false;
}

// After the page's blocks: the blocks of its other lists, the directories
// it owns, then its own directory, linked from the page before. False when
// the output could not be written.
bool OutputPages::WriteDirectories(const InputPage& in, const RawFile& input,
                                   const RawDirectory& stored,
                                   const CopiedPage& copied, OutputSink& sink,
                                   bool& whole) {
  uint32_t blocks = copied.blocks;
  if (copied.reencoding.entries.empty() &&
      !StoreBlocksPastTheImage(input, stored, blocks, sink))
    return false;
  PageChanges changes;
  if (!MoveOtherLists(input, stored, in.label, changes.other_lists, whole))
    return false;
  TellByteCountsNotStored(stored, blocks, copied, in.label, whole);
  PageWorkers* workers = console_->workers;
  OwnedChecks* checks = mode_ == CopyMode::kReencode && workers != nullptr
                            ? workers->owned_checks()
                            : nullptr;
  changes.pointers = CopyOwnedDirectories(
      in.reader, *output_, stored, in.offset, in.label, *console_, mode_,
      checks, WrittenOwned(in.label.file_name), whole);
  if (workers != nullptr) workers->OwnedDone();
  if (HadError()) return false;
  changes.tiled = copied.tiled;
  changes.offsets = sink.TakeOffsets(blocks);
  changes.byte_counts = sink.TakeSizes(blocks);
  changes.reencoding = &copied.reencoding;
  changes.number = NumberFor(stored);
  const std::optional<uint64_t> written =
      WritePageDirectory(DirectoryWriter(*output_, input), stored, changes,
                         in.label, *console_, whole);
  return written && !HadError() && Link(*written);
}

// What pages of one input share, the output shares; offsets in another
// input name other directories.
WrittenDirectories& OutputPages::WrittenOwned(const std::string& file) {
  if (file != owned_file_) {
    owned_written_.clear();
    owned_file_ = file;
  }
  return owned_written_;
}

void OutputPages::Expect(TIFF* reader, std::vector<PagePlace> places) {
  if (console_ != nullptr && console_->workers != nullptr &&
      mode_ == CopyMode::kReencode)
    console_->workers->Plan(reader, std::move(places));
}

OutputEnd OutputPages::Finish() {
  if (!file_) return OutputEnd::kFailed;
  // A file without pages is no TIFF any reader accepts.
  if (pages_ == 0 || stopped_ || (TotalsAreStale() && !MendTotals())) {
    file_.Discard();
    return pages_ == 0 && !stopped_ ? OutputEnd::kEmpty : OutputEnd::kFailed;
  }
  // Nothing runs beside the copy into an old file, which the thread that
  // writes makes with the signals that end a run held back.
  WorkerThreads* threads =
      console_->workers != nullptr ? console_->workers->threads() : nullptr;
  const WorkerThreads::Pause rest(file_.MayCopyInto() ? threads : nullptr);
  if (file_.Commit()) {
    if (console_->status != nullptr) console_->status->FileWritten();
    // The lines of a file in place must outlive a signal that ends the run
    // now; those of a file not yet in place go with it.
    if (console_->progress != nullptr) std::fflush(console_->progress);
    return OutputEnd::kWritten;
  }
  ShowMessage(console_->messages, "Could not write output file %s whole%s",
              name_.c_str(), Reason(file_.error()).c_str());
  return OutputEnd::kFailed;
}
