// Adding pages to one output file: the one place where a page joins an
// output and an output is finished, for every mode of both programs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "outputsink.h"
#include "ownedgraph.h"
#include "pagecopy.h"
#include "pagedirectory.h"
#include "pageworkers.h"
#include "rawdirectory.h"
#include "staged.h"
#include "tifffile.h"

// What became of a page handed to OutputPages::Add.
enum class PageAdded {
  kWhole,    // in the output, as it went in
  kDamaged,  // in the output, but not whole; the user was told
  kLeftOut,  // not in the output; the user was told
  kStopped,  // the output cannot take more pages; the user was told once
  // libtiff could not read the page, which the copy needed: not in the
  // output, and nothing told yet, as the caller tells where the pages of
  // its input broke off.
  kUnreadable,
};

// What OutputPages::Finish did with the file.
enum class OutputEnd {
  kWritten,  // in place under its name
  kEmpty,    // no page was added, so nothing was written
  kFailed,   // not written; the user was told
};

// A page to add: the one whose directory lies at `offset` in the reader's
// file.
struct InputPage {
  TIFF* reader;
  uint64_t offset;
  PageLabel label;
  const RawDirectory* stored = nullptr;  // its directory, where read already
  std::string prefix;  // printed before its progress lines, once it is read
};

// One output file and the pages added to it so far. Each page goes in
// whole: its blocks, the directories it owns (see ownedtree.h), then its
// own directory (see pagedirectory.h), which the page before is then
// linked to.
class OutputPages {
 public:
  // An output that was never created: not Ok(), and finishing it fails.
  OutputPages() = default;

  // Creates the output `name` with a libtiff write mode (see WriteMode).
  // Returns an output whose Ok() is false, after telling the user, when it
  // cannot be created.
  static OutputPages Create(const std::string& name, const char* write_mode,
                            const Console& console, CopyMode mode);

  bool Ok() const { return static_cast<bool>(file_) && !stopped_; }

  // Copies the page and counts it on the status line. The reader is moved
  // onto the page where libtiff must read it: pages whose blocks are only
  // moved, not decoded, are copied from their directories as stored. After
  // kStopped nothing more is added.
  PageAdded Add(const InputPage& page);

  // The pages of reader that will be added next, in this order, when they
  // do not follow its chain: lets other threads copy them ahead.
  void Expect(TIFF* reader, std::vector<PagePlace> places);

  // How many pages the output holds.
  uint64_t pages() const { return pages_; }

  CopyMode mode() const { return mode_; }

  // Tells the output how many pages the driver means to add to it, asked
  // only when the first page that carries a page number is added (counting
  // can cost a walk through an input's pages); it is the total each such
  // page is given as it is written. Pages left out, here or by the driver
  // through PlannedPageSkipped, are taken off for the pages after them.
  // Where the output ends with another number of pages than its pages were
  // given (a page left out after them, a run that stopped early), Finish
  // mends their totals.
  void SetPlannedPages(std::function<uint64_t()> count) {
    planned_count_ = std::move(count);
  }
  void PlannedPageSkipped() { ++skipped_; }

  // Puts the output in place when it holds pages; removes it otherwise,
  // and after a failed page write, as a file with a page missing in the
  // middle must not look whole.
  OutputEnd Finish();

 private:
  OutputPages(StagedOutput file, const std::string& name,
              const char* write_mode, const Console& console, CopyMode mode);
  bool HadError() const;
  PageAdded Stop();
  void NotePageStart();
  uint64_t PageHolding(uint64_t at) const;
  std::optional<std::pair<uint16_t, uint16_t>> NumberFor(
      const RawDirectory& stored);
  uint16_t TotalFor(uint64_t page) const;
  bool TotalsAreStale() const;
  bool MendTotals();
  CopiedPage CopyBlocks(TIFF* reader, const RawFile& input,
                        const RawDirectory& stored, uint64_t offset,
                        const PageLabel& page, const std::string& prefix,
                        BlockSink& sink, bool& read);
  bool WriteDirectories(const InputPage& in, const RawFile& input,
                        const RawDirectory& stored, const CopiedPage& copied,
                        OutputSink& sink, bool& whole);
  bool Link(uint64_t page_offset);
  WrittenDirectories& WrittenOwned(const std::string& file);
  void TellReadError(const InputPage& in, bool& whole) const;
  bool MoveOtherLists(const RawFile& input, const RawDirectory& stored,
                      const PageLabel& page, std::vector<MovedList>& moved,
                      bool& whole);
  void TellByteCountsNotStored(const RawDirectory& stored, uint32_t blocks,
                               const CopiedPage& copied, const PageLabel& page,
                               bool& whole);

  StagedOutput file_;
  // The file as TIFF, in the output's kind and order; none for an output
  // never created.
  std::optional<RawFile> output_;
  // What libtiff tells while it encodes blocks for the output, told as
  // about the output.
  std::unique_ptr<FileNotes> encoder_notes_;
  std::string name_;
  std::string write_mode_;
  const Console* console_ = nullptr;
  CopyMode mode_ = CopyMode::kReencode;
  uint64_t pages_ = 0;
  uint64_t link_at_ = 0;  // where the last page links to the next one
  // Where the pages whose bytes may still wait in the file's buffer begin,
  // each with its number in the output, in order.
  std::deque<std::pair<uint64_t, uint64_t>> page_starts_;
  bool stopped_ = false;
  std::function<uint64_t()> planned_count_;
  std::optional<uint64_t> planned_;  // asked of planned_count_ once
  uint64_t skipped_ = 0;
  std::optional<uint16_t> total_given_;  // to the last page numbered
  bool totals_differ_ = false;           // pages were given other totals
  // The owned directories pages of the input owned_file_ wrote: the
  // pages after them that share them point at them.
  WrittenDirectories owned_written_;
  std::string owned_file_;
};
