// Copying pages on every core: the pages ahead of the one being added are
// read and encoded (or, where their compressed bytes are kept, decoded to
// be checked) on worker threads, while the output is written in page order
// by the one thread that adds pages.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "blockwork.h"
#include "memorybudget.h"
#include "ownedcheck.h"
#include "pagejob.h"
#include "report.h"
#include "workerthreads.h"

// A page about to be added: its directory's offset in the input, and its
// number there, counted from 1.
struct PagePlace {
  uint64_t offset;
  uint64_t number;
};

// Each worker reads the input through a reader of its own and encodes with
// an encoder of its own set up as the output's is; the thread that adds
// pages takes the encoded blocks in order and stores them unchanged, in
// place of reading and encoding them (see BlockWork). Everything else about the
// page (its fields, messages and progress lines) that thread still does itself,
// so the output and what is printed are those of a copy on one thread.
// libtiff's diagnostics made on a worker are told again on the handles they
// stand for, at the place the block they belong to is written.
//
// Which pages come next is a guess: by default the pages that follow in the
// input's chain, or those of a plan. A page that is not the one guessed is
// copied all the same; only the work ahead is dropped.
class PageWorkers {
 public:
  explicit PageWorkers(unsigned threads);
  ~PageWorkers();
  PageWorkers(const PageWorkers&) = delete;
  PageWorkers& operator=(const PageWorkers&) = delete;

  // The pages of reader that will be added next, in order, when they do not
  // follow its chain.
  void Plan(TIFF* reader, std::vector<PagePlace> places);

  // The work for copying the reader's current page into the output
  // `output_name`, written with libtiff mode write_mode; null when the page
  // gains nothing from other threads. Done must follow each page started.
  BlockWork* Start(TIFF* reader, const PageLabel& page,
                   const std::string& output_name,
                   const std::string& write_mode);
  void Done();

  // Hands out the checks of the blocks of the images the reader's current
  // page owns (see CheckedImagesOwned), for the copy of those images to
  // take (see owned_checks) in place of decoding them; those not taken are
  // dropped by OwnedDone, or with the checks of the next page.
  void CheckOwned(TIFF* reader, const std::vector<CheckedImage>& images);
  OwnedChecks* owned_checks() { return &owned_; }
  void OwnedDone();

  // The threads, once started; null before.
  WorkerThreads* threads() const { return threads_.get(); }

 private:
  // A page expected, and its jobs given out so far and not yet written.
  struct Ahead {
    PagePlace place;
    uint32_t blocks = 0;
    uint64_t block_bytes = 0;  // decoded
    uint32_t per_job = 1;
    uint32_t given = 0;  // blocks [0, given) are in jobs
    std::deque<std::shared_ptr<PageJob>> jobs;
  };

  // Takes the current page's blocks from the jobs.
  class Current : public BlockWork {
   public:
    explicit Current(PageWorkers& workers) : workers_(workers) {}
    const PreparedBlock* Prepared(uint32_t block) override;
    bool AsEncoded(const PreparedBlock& block) override;
    bool FreeMemory() override { return workers_.StopForMemory(); }

   private:
    PageWorkers& workers_;
    bool writer_matches_ = false;  // the last block's job had this writer
  };

  // An owned image whose check was handed out, and its jobs in order.
  struct OwnedAhead {
    CheckedImage image;
    std::vector<std::shared_ptr<PageJob>> jobs;
  };

  class Owned : public OwnedChecks {
   public:
    explicit Owned(PageWorkers& workers) : workers_(workers) {}
    std::optional<CheckOutcome> Take(uint64_t offset, uint32_t blocks,
                                     bool tiled) override;

   private:
    std::optional<CheckOutcome> Outcome(const OwnedAhead& image);
    PageWorkers& workers_;
  };

  bool GiveOutOwned(const std::shared_ptr<const InputSource>& source,
                    const CheckedImage& image);
  bool Worthwhile(TIFF* reader) const;
  bool Follows(TIFF* reader, const PageLabel& page,
               const std::string& write_mode) const;
  void Restart(TIFF* reader, const PageLabel& page,
               const std::string& write_mode);
  bool Expect(const PagePlace& place);
  bool GuessNext();
  void GiveOut();
  void Drop(Ahead& page);
  void DropAll();
  void GiveUp();
  bool StopForMemory();

  const unsigned thread_count_;
  const size_t most_jobs_;                  // given out and not yet written
  MemoryBudget budget_;                     // outlives the jobs
  std::unique_ptr<WorkerThreads> threads_;  // once a page gains from them
  bool given_up_ = false;  // memory ran short: one thread does the rest
  Current current_{*this};
  Owned owned_{*this};
  std::vector<OwnedAhead> owned_ahead_;

  std::shared_ptr<const InputSource> source_;
  NoteLog scout_notes_;  // never recording: the scout's notes are not told
  NoteTap scout_tap_{&scout_notes_, false};
  std::unique_ptr<SecondReader> scout_;  // reads the directories ahead
  std::string file_name_;
  std::string write_mode_;
  std::string writer_name_;  // of the output of the page being added

  TIFF* plan_reader_ = nullptr;
  std::vector<PagePlace> plan_;
  size_t plan_next_ = 0;
  bool planned_ = false;   // the pages ahead come from the plan
  bool guessing_ = false;  // whether pages after the last expected may come

  std::deque<Ahead> ahead_;  // the first is the page being added
  size_t jobs_out_ = 0;
};
