#include "pageworkers.h"

#include <algorithm>

#include "pagecopy.h"

namespace {

// Below this many decoded bytes a page costs less to copy than to hand to
// a worker (measured with bench/makedoc's documents; see bench/RESULTS.md).
constexpr uint64_t kSmallestPage = FOLIOKNIT_SMALLEST_SHARED_PAGE;
// The decoded bytes of one job: enough to outweigh setting up its handles,
// few enough that the blocks of one large page are shared out.
constexpr uint64_t kJobBytes = FOLIOKNIT_JOB_BYTES;
// Each thread has this many jobs before it, so that none waits for the
// writer; no more, as every job holds its encoded blocks until written.
constexpr size_t kJobsPerThread = 2;
// More threads than this gain nothing on any machine we know of, and each
// holds jobs in memory.
constexpr unsigned kMostThreads = 256;
// What the jobs out may hold beyond what one thread copying their blocks
// would need, whatever the thread count.
constexpr uint64_t kBudgetBytes = uint64_t{64} << 20;

// What copying a block takes on a worker, beyond its results: the decoded
// block, the compressed bytes read and the encoder's output, each at most
// about the decoded size. One thread would need as much, once.
uint64_t WorkingBytes(uint64_t block_bytes) { return 3 * block_bytes; }

// What a job's blocks hold once copied: their encoding, which is rarely
// larger than the decoded bytes (which a damaged block keeps as well).
uint64_t ResultBytes(uint64_t block_bytes, uint32_t blocks) {
  return block_bytes * blocks;
}

// From the page's fields alone: the sizes libtiff computes may tell of
// damage, which the page's copy tells itself.
uint64_t RoughDecodedBytes(TIFF* reader) {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits = 1;
  uint16_t samples = 1;
  TIFFGetField(reader, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(reader, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(reader, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(reader, TIFFTAG_SAMPLESPERPIXEL, &samples);
  return uint64_t{width} * height * samples * bits / 8;
}

bool HasWriterNotes(const PreparedBlock& block) {
  return std::any_of(block.notes.begin(), block.notes.end(),
                     [](const TiffNote& note) { return note.on_writer; });
}

}  // namespace

PageWorkers::PageWorkers(unsigned threads)
    : thread_count_(std::min(threads, kMostThreads)),
      most_jobs_(kJobsPerThread * thread_count_),
      budget_(kBudgetBytes) {}

PageWorkers::~PageWorkers() {
  OwnedDone();
  DropAll();
}

void PageWorkers::Plan(TIFF* reader, std::vector<PagePlace> places) {
  DropAll();
  plan_reader_ = reader;
  plan_ = std::move(places);
  plan_next_ = 0;
}

bool PageWorkers::Worthwhile(TIFF* reader) const {
  return (DecodedAndEncoded(reader) || DecodedToCheck(reader)) &&
         RoughDecodedBytes(reader) >= kSmallestPage;
}

BlockWork* PageWorkers::Start(TIFF* reader, const PageLabel& page,
                              const std::string& output_name,
                              const std::string& write_mode) {
  if (given_up_ || !Worthwhile(reader)) {
    DropAll();
    return nullptr;
  }
  // Started with the first page that gains from them: while a process has
  // one thread, malloc takes no locks, which documents of small pages
  // would pay for on every page.
  if (!threads_) threads_ = std::make_unique<WorkerThreads>(thread_count_);
  if (threads_->count() == 0) return nullptr;
  writer_name_ = output_name;
  if (!Follows(reader, page, write_mode)) Restart(reader, page, write_mode);
  if (ahead_.empty()) return nullptr;
  GiveOut();
  return &current_;
}

void PageWorkers::Done() {
  if (!ahead_.empty()) {
    Drop(ahead_.front());
    ahead_.pop_front();
  }
  GiveOut();
}

bool PageWorkers::Follows(TIFF* reader, const PageLabel& page,
                          const std::string& write_mode) const {
  return !ahead_.empty() && source_ && source_->Serves(reader) &&
         ahead_.front().place.offset == TIFFCurrentDirOffset(reader) &&
         ahead_.front().place.number == page.number &&
         file_name_ == page.file_name && write_mode_ == write_mode;
}

void PageWorkers::Restart(TIFF* reader, const PageLabel& page,
                          const std::string& write_mode) {
  DropAll();
  if (!source_ || !source_->Serves(reader)) {
    scout_.reset();
    source_ = InputSource::Of(reader);
    if (source_)
      scout_ =
          SecondReader::Open(source_->fd(), source_->name(),
                             {KeepErrorNote, KeepWarningNote, &scout_tap_});
  }
  if (!scout_) return;
  file_name_ = page.file_name;
  write_mode_ = write_mode;
  const PagePlace here{TIFFCurrentDirOffset(reader), page.number};
  guessing_ = true;
  planned_ = reader == plan_reader_;
  if (planned_) {
    const auto at =
        std::find_if(plan_.begin(), plan_.end(), [&](const PagePlace& place) {
          return place.offset == here.offset && place.number == here.number;
        });
    guessing_ = at != plan_.end();
    plan_next_ = static_cast<size_t>(at - plan_.begin()) + 1;
  }
  if (!TIFFSetSubDirectory(scout_->get(), here.offset) || !Expect(here))
    guessing_ = false;
}

// Expects the page the scout has just read.
bool PageWorkers::Expect(const PagePlace& place) {
  TIFF* scout = scout_->get();
  if (!Worthwhile(scout)) return false;
  Ahead page;
  page.place = place;
  const bool tiled = TIFFIsTiled(scout);
  page.blocks = tiled ? TIFFNumberOfTiles(scout) : TIFFNumberOfStrips(scout);
  const uint64_t block_bytes = std::max<uint64_t>(
      tiled ? TIFFTileSize64(scout) : TIFFStripSize64(scout), 1);
  page.block_bytes = block_bytes;
  page.per_job = static_cast<uint32_t>(std::clamp<uint64_t>(
      kJobBytes / block_bytes, 1, std::max(page.blocks, 1u)));
  // A block larger than the budget is copied as one thread copies it.
  if (page.blocks == 0 || ResultBytes(block_bytes, 1) > budget_.limit())
    return false;
  ahead_.push_back(std::move(page));
  return true;
}

bool PageWorkers::GuessNext() {
  TIFF* scout = scout_->get();
  const PagePlace& last = ahead_.back().place;
  bool expected = false;
  if (planned_) {
    if (plan_next_ < plan_.size()) {
      const PagePlace next = plan_[plan_next_++];
      expected = TIFFSetSubDirectory(scout, next.offset) && Expect(next);
    }
  } else if (TIFFReadDirectory(scout)) {
    expected = Expect({TIFFCurrentDirOffset(scout), last.number + 1});
  }
  if (!expected) guessing_ = false;
  return expected;
}

void PageWorkers::GiveOut() {
  if (!threads_) return;
  while (jobs_out_ < most_jobs_) {
    auto page = std::find_if(ahead_.begin(), ahead_.end(),
                             [](const Ahead& a) { return a.given < a.blocks; });
    if (page == ahead_.end()) {
      if (ahead_.empty() || !guessing_ || !GuessNext()) return;
      continue;
    }
    const uint32_t end = std::min(page->blocks, page->given + page->per_job);
    const uint64_t results = ResultBytes(page->block_bytes, end - page->given);
    MemoryBudget::Share share =
        budget_.Take(results + WorkingBytes(page->block_bytes), results);
    if (!share) return;
    auto job = std::make_shared<PageJob>(source_, page->place.offset,
                                         write_mode_, writer_name_, page->given,
                                         end, std::move(share));
    page->given = end;
    page->jobs.push_back(job);
    ++jobs_out_;
    threads_->Give(std::move(job));
  }
}

void PageWorkers::Drop(Ahead& page) {
  for (const auto& job : page.jobs) job->cancelled = true;
  jobs_out_ -= page.jobs.size();
  page.jobs.clear();
}

void PageWorkers::DropAll() {
  for (Ahead& page : ahead_) Drop(page);
  ahead_.clear();
  guessing_ = false;
}

// Memory ran short: what the workers hold is let go, and their threads
// end (and with them the stacks they take), before the writer copies on,
// alone, as one thread would.
void PageWorkers::GiveUp() {
  given_up_ = true;
  OwnedDone();
  DropAll();
  threads_.reset();
}

// Memory ran short on the writer: as on a worker, where the workers still
// hold any.
bool PageWorkers::StopForMemory() {
  if (!threads_) return false;
  GiveUp();
  return true;
}

const PreparedBlock* PageWorkers::Current::Prepared(uint32_t block) {
  if (workers_.ahead_.empty()) return nullptr;
  Ahead& page = workers_.ahead_.front();
  while (!page.jobs.empty() && block >= page.jobs.front()->end) {
    page.jobs.pop_front();
    --workers_.jobs_out_;
  }
  // A block no job has is copied here: none is made for it behind.
  if (page.jobs.empty() && page.given <= block) page.given = block + 1;
  workers_.GiveOut();
  if (page.jobs.empty() || block < page.jobs.front()->first) return nullptr;
  PageJob& job = *page.jobs.front();
  const uint32_t index = block - job.first;
  {
    std::unique_lock lock(job.mutex);
    job.changed.wait(lock, [&] { return job.done > index || job.finished; });
    if (job.done <= index) {
      const bool short_of_memory = job.short_of_memory;
      lock.unlock();
      if (short_of_memory) workers_.GiveUp();
      return nullptr;
    }
  }
  writer_matches_ = job.writer_name == workers_.writer_name_;
  return &job.blocks[index];
}

bool PageWorkers::Current::AsEncoded(const PreparedBlock& block) {
  // A note on an encoder named for another output would name the wrong
  // file.
  return block.encoded_whole && (!HasWriterNotes(block) || writer_matches_);
}

void PageWorkers::CheckOwned(TIFF* reader,
                             const std::vector<CheckedImage>& images) {
  OwnedDone();
  if (given_up_) return;
  uint64_t decoded = 0;
  for (const CheckedImage& image : images)
    decoded += image.block_bytes >= kJobBytes
                   ? kJobBytes
                   : std::min(image.block_bytes * image.blocks, kJobBytes);
  if (decoded < kSmallestPage) return;
  if (!threads_) threads_ = std::make_unique<WorkerThreads>(thread_count_);
  if (threads_->count() == 0) return;
  std::shared_ptr<const InputSource> source =
      source_ && source_->Serves(reader) ? source_ : InputSource::Of(reader);
  if (!source) return;
  for (const CheckedImage& image : images)
    if (!GiveOutOwned(source, image)) return;
}

// Hands out the check of every block of the image, or of none when the
// run's memory would not hold them.
bool PageWorkers::GiveOutOwned(const std::shared_ptr<const InputSource>& source,
                               const CheckedImage& image) {
  const uint64_t working = WorkingBytes(image.block_bytes);
  if (working > budget_.limit()) return true;
  OwnedAhead ahead{image, {}};
  const auto per_job = static_cast<uint32_t>(
      std::clamp<uint64_t>(kJobBytes / image.block_bytes, 1, image.blocks));
  for (uint32_t first = 0; first < image.blocks; first += per_job) {
    MemoryBudget::Share share = budget_.Take(working, working);
    if (!share) {
      for (const auto& job : ahead.jobs) job->cancelled = true;
      return false;
    }
    const uint32_t end = std::min(image.blocks, first + per_job);
    auto job =
        std::make_shared<PageJob>(source, image.offset, std::string(),
                                  std::string(), first, end, std::move(share));
    job->checks_owned = true;
    job->owned.tiled = image.tiled;
    ahead.jobs.push_back(job);
    threads_->Give(std::move(job));
  }
  owned_ahead_.push_back(std::move(ahead));
  return true;
}

void PageWorkers::OwnedDone() {
  for (const OwnedAhead& image : owned_ahead_)
    for (const auto& job : image.jobs) job->cancelled = true;
  owned_ahead_.clear();
}

std::optional<CheckOutcome> PageWorkers::Owned::Take(uint64_t offset,
                                                     uint32_t blocks,
                                                     bool tiled) {
  auto& ahead = workers_.owned_ahead_;
  const auto image =
      std::find_if(ahead.begin(), ahead.end(), [&](const OwnedAhead& a) {
        return a.image.offset == offset && a.image.blocks == blocks &&
               a.image.tiled == tiled;
      });
  if (image == ahead.end()) return std::nullopt;
  const OwnedAhead taken = std::move(*image);
  ahead.erase(image);
  return Outcome(taken);
}

// What the jobs told, as one check of every block would have told it;
// nothing when a job could not check its blocks whole.
std::optional<CheckOutcome> PageWorkers::Owned::Outcome(
    const OwnedAhead& image) {
  bool short_of_memory = false;
  bool complete = true;
  for (const auto& job : image.jobs) {
    std::unique_lock lock(job->mutex);
    job->changed.wait(lock, [&] { return job->finished; });
    short_of_memory = short_of_memory || job->short_of_memory;
    complete = complete && job->owned.complete &&
               job->owned.readable == image.jobs.front()->owned.readable;
  }
  if (short_of_memory) workers_.GiveUp();
  if (short_of_memory || !complete) return std::nullopt;
  const OwnedPart& opening = image.jobs.front()->owned;
  CheckOutcome outcome;
  outcome.notes = opening.setup_notes;
  if (!opening.readable) return outcome;
  uint32_t undecodable = 0;
  for (const auto& job : image.jobs) {
    undecodable += job->owned.undecodable;
    outcome.notes.insert(outcome.notes.end(), job->owned.notes.begin(),
                         job->owned.notes.end());
  }
  outcome.undecodable = undecodable;
  return outcome;
}
