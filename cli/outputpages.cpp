#include "outputpages.h"

#include <cstdio>

#include "fieldaudit.h"
#include "pairedfields.h"
#include "rawdirectory.h"
#include "reason.h"

namespace {

// The total a page at `page` is given when its output holds `count` pages:
// 0, "not known", past what TIFF's 16 bits hold, or where the count does
// not reach the page.
uint16_t TotalOf(uint64_t count, uint64_t page) {
  return count > UINT16_MAX || count <= page ? 0 : static_cast<uint16_t>(count);
}

}  // namespace

OutputPages::OutputPages(StagedOutput file, const std::string& name,
                         const char* write_mode, const Console& console,
                         CopyMode mode)
    : file_(std::move(file)),
      name_(name),
      write_mode_(write_mode),
      console_(&console),
      mode_(mode) {}

OutputPages OutputPages::Create(const std::string& name, const char* write_mode,
                                const Console& console, CopyMode mode) {
  StagedOutput file = StagedOutput::Create(name, write_mode);
  if (!file && !file.unusable_temp_folder().empty())
    ShowMessage(console.messages,
                "Could not open output file %s: no temporary file could be "
                "made in %s%s",
                name.c_str(), file.unusable_temp_folder().c_str(),
                Reason(file.error()).c_str());
  else if (!file)
    ShowMessage(console.messages, "Could not open output file %s%s",
                name.c_str(), Reason(file.error()).c_str());
  return OutputPages(std::move(file), name, write_mode, console, mode);
}

// An output that could not take a page whole cannot be committed (its file
// had an error), so no later page is copied into it, and the user hears
// once which output it was.
PageAdded OutputPages::Stop() {
  stopped_ = true;
  ShowMessage(console_->messages,
              "Could not write page %llu to output file %s%s",
              static_cast<unsigned long long>(pages_ + 1), name_.c_str(),
              Reason(file_.error()).c_str());
  return PageAdded::kStopped;
}

bool OutputPages::FinishPendingPage() {
  if (!page_pending_) return true;
  page_pending_ = false;
  if (!TIFFWriteDirectory(file_.get())) {
    --pages_;  // the page that was pending is not in the file after all
    Stop();
    return false;
  }
  if (pending_fractions_.empty() && pending_pointers_.empty()) return true;
  if (!FollowWrittenPages() ||
      !pending_fractions_.PutBack(file_.get(), last_page_) ||
      !pending_pointers_.Mend(file_.get(), last_page_)) {
    Stop();
    return false;
  }
  return true;
}

// libtiff forgets where a directory went once it is written; the links from
// the header through the pages tell. They are followed only when a page's
// place is needed, from where they were left, so each is read once.
bool OutputPages::FollowWrittenPages() {
  const RawFile file(file_.get());
  if (link_at_ == 0) link_at_ = file.FirstLink();
  for (;;) {
    const std::optional<uint64_t> page = file.ReadLink(link_at_);
    if (!page) return false;
    if (*page == 0) return last_page_ != 0;
    const std::optional<uint64_t> link = file.LinkOf(*page);
    if (!link) return false;
    last_page_ = *page;
    link_at_ = *link;
  }
}

// The page gets its own place: counted from 0 in this output, out of the
// pages the output will hold. TIFF keeps both in 16 bits: a total past that
// is written as 0, "not known", and a page past it gets no number.
void OutputPages::NumberPage(TIFF* reader) {
  uint16_t number = 0;
  uint16_t total = 0;
  if (!TIFFGetField(reader, TIFFTAG_PAGENUMBER, &number, &total)) return;
  if (pages_ > UINT16_MAX) return;
  if (!planned_) planned_ = planned_count_ ? planned_count_() : 0;
  const uint16_t given = TotalFor(pages_);
  TIFFSetField(file_.get(), TIFFTAG_PAGENUMBER, static_cast<uint16_t>(pages_),
               given);
  if (total_given_ && *total_given_ != given) totals_differ_ = true;
  total_given_ = given;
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
  const RawFile file(file_.get());
  std::optional<uint64_t> page = file.FirstDirectory();
  for (uint64_t index = 0; index < pages_ && index <= UINT16_MAX; ++index) {
    const std::optional<RawDirectory> directory =
        page ? file.ReadDirectory(*page) : std::nullopt;
    if (!directory) return false;
    for (const RawEntry& entry : directory->entries) {
      if (entry.tag != TIFFTAG_PAGENUMBER || entry.type != TIFF_SHORT ||
          entry.count != 2)
        continue;
      const std::optional<uint64_t> number = file.ReadNumber(entry.value_at, 2);
      if (number != index) continue;
      if (!file.WriteNumber(entry.value_at + 2, TotalOf(pages_, index), 2))
        return false;
    }
    page = directory->next;
  }
  return true;
}

void OutputPages::TellUnkeptFractions(const PageLabel& page,
                                      const std::vector<uint16_t>& tags) const {
  std::string more;
  if (tags.size() > 1)
    more = " (and " + std::to_string(tags.size() - 1) + " more)";
  ShowMessage(console_->messages,
              "Page %s stores more than %llu fractions in its rational "
              "entries: tag %u%s was written with the fractions libtiff finds "
              "for its numbers, not the ones stored",
              PageOfFile(page).c_str(),
              static_cast<unsigned long long>(kMostStoredFractions), tags[0],
              more.c_str());
}

PageAdded OutputPages::Add(TIFF* reader, const PageLabel& page) {
  if (!Ok() || !FinishPendingPage()) return PageAdded::kStopped;
  // The page's directory as its file stores it: its fractions, and the
  // directories it owns, which libtiff would not carry as they are.
  const RawFile input(reader);
  const std::optional<RawDirectory> stored =
      input.ReadDirectory(TIFFCurrentDirOffset(reader));
  StoredFractions fractions;
  if (stored) fractions = StoredFractions::Of(input, *stored);
  // "/RAW" moves bytes, which other threads would not make faster.
  PageWorkers* workers =
      mode_ == CopyMode::kReencode ? console_->workers : nullptr;
  BlockWork* work = workers != nullptr
                        ? workers->Start(reader, page, file_.get(), write_mode_)
                        : nullptr;
  if (workers != nullptr && stored)
    workers->CheckOwned(reader, CheckedImagesOwned(reader, *stored, mode_));
  const PageOutcome outcome =
      CopyPage(reader, file_.get(), page, *console_, mode_, work, &runs_);
  if (work != nullptr) workers->Done();
  if (file_.HadError()) return Stop();
  if (outcome == PageOutcome::kNotWritten) {
    if (workers != nullptr) workers->OwnedDone();
    PlannedPageSkipped();
    return PageAdded::kLeftOut;
  }
  const bool pairs_whole =
      !stored ||
      LeaveOutLonePairs(file_.get(), input, *stored, page, *console_);
  const bool read_whole =
      !stored || TellEntriesNotRead(reader, *stored, page, *console_);
  const bool owned_whole = !stored || CopyOwned(reader, *stored, page);
  if (workers != nullptr) workers->OwnedDone();
  if (file_.HadError()) return Stop();
  const bool fractions_kept = fractions.unkept().empty();
  if (!fractions_kept) TellUnkeptFractions(page, fractions.unkept());
  NumberPage(reader);
  page_pending_ = true;
  pending_fractions_ = std::move(fractions);
  ++pages_;
  if (console_->status != nullptr) console_->status->PageDone(page.file_name);
  return outcome == PageOutcome::kWhole && pairs_whole && read_whole &&
                 owned_whole && fractions_kept
             ? PageAdded::kWhole
             : PageAdded::kDamaged;
}

// Writes the directories the page owns and points the page at them;
// false when something of them was left out (the user was told).
bool OutputPages::CopyOwned(TIFF* reader, const RawDirectory& stored,
                            const PageLabel& page) {
  pending_pointers_ = PagePointers();
  bool whole = true;
  OwnedChecks* checks =
      mode_ == CopyMode::kReencode && console_->workers != nullptr
          ? console_->workers->owned_checks()
          : nullptr;
  std::vector<PagePointer> pointers = CopyOwnedDirectories(
      reader, file_.get(), stored, page, *console_, mode_, checks, whole);
  if (pointers.empty()) return whole;
  std::optional<PagePointers> set =
      PagePointers::Set(file_.get(), std::move(pointers), stored);
  if (!set) {
    ShowMessage(console_->messages,
                "Could not point page %s at the directories it owns; they "
                "were left out",
                PageOfFile(page).c_str());
    return false;
  }
  pending_pointers_ = std::move(*set);
  return whole;
}

void OutputPages::Expect(TIFF* reader, std::vector<PagePlace> places) {
  if (console_ != nullptr && console_->workers != nullptr &&
      mode_ == CopyMode::kReencode)
    console_->workers->Plan(reader, std::move(places));
}

OutputEnd OutputPages::Finish() {
  if (!file_) return OutputEnd::kFailed;
  // A file without pages is no TIFF any reader accepts.
  if (pages_ == 0 || stopped_ || !FinishPendingPage() ||
      (TotalsAreStale() && !MendTotals())) {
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
