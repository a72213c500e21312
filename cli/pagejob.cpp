#include "pagejob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "bufferedinput.h"
#include "ownedcheck.h"
#include "pagecopy.h"
#include "sidereader.h"

std::shared_ptr<const InputSource> InputSource::Of(TIFF* reader) {
  const int fd = BufferedInput::DescriptorOf(reader);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) return nullptr;
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  return std::shared_ptr<const InputSource>(
      new InputSource(own, TIFFFileName(reader), status.st_dev, status.st_ino));
}

InputSource::~InputSource() { ::close(fd_); }

bool InputSource::Serves(TIFF* reader) const {
  const int fd = BufferedInput::DescriptorOf(reader);
  struct stat status {};
  return fd >= 0 && fstat(fd, &status) == 0 && status.st_dev == device_ &&
         status.st_ino == inode_ && name_ == TIFFFileName(reader);
}

namespace {

// Hands each block the copy goes through on to the job, with what it
// became (the bytes the copy stored for it) and the notes made on the way.
// What a sound block's reading tells does not depend on the blocks read
// before it; a block that tells something, in a job that does not start
// the page, is copied again after reading every block before it, as a copy
// of the whole page would have (see redo_from).
class JobBlocks : public BlockWork, public BlockSink {
 public:
  JobBlocks(PageJob& job, NoteLog& notes, uint32_t first, bool whole_history)
      : job_(job),
        notes_(notes),
        first_(first),
        whole_history_(whole_history) {}

  BlockRange Range(uint32_t count) override {
    if (job_.cancelled) return {0, 0, 0};
    const uint32_t first = std::min(first_, count);
    const uint32_t warm = whole_history_ ? 0 : first;
    return {warm, first, std::min(job_.end, count)};
  }

  void Begin() override {
    // What setting the page up told, the writer's own copy tells.
    notes_.Clear();
    notes_.Record(true);
    stored_.clear();
  }

  // What the copy stores for a block is kept for the job, whole.
  bool Put(uint32_t block, const uint8_t* data, uint64_t size) override {
    if (block != stored_block_) {
      stored_.clear();
      stored_whole_ = true;
      stored_block_ = block;
    }
    try {
      stored_.insert(stored_.end(), data, data + size);
    } catch (const std::bad_alloc&) {
      notes_.MarkShortOfMemory();
      stored_whole_ = false;
      return false;
    }
    return true;
  }

  // The decoded bytes are kept until the block is encoded, which may change
  // them (a predictor works in place), in case the writer must encode them
  // itself.
  void Read(uint32_t block, tmsize_t read, const void* data) override {
    if (Stopped()) return;
    job_.blocks[block - job_.first].read = read;
    decoded_.clear();
    if (read > 0) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      try {
        decoded_.assign(bytes, bytes + read);
      } catch (const std::bad_alloc&) {
        notes_.MarkShortOfMemory();
      }
    }
  }

  bool Partial() const override { return true; }

  void Checked(uint32_t block, bool decodes) override {
    std::vector<TiffNote> notes = notes_.Take();
    if (Stopped()) return;
    if (!notes.empty() && first_ > 0 && !whole_history_) {
      redo_from = block;
      return;
    }
    PreparedBlock& ready = job_.blocks[block - job_.first];
    ready.notes = std::move(notes);
    ready.decodes = decodes;
    const std::lock_guard lock(job_.mutex);
    job_.done = block - job_.first + 1;
  }

  // Short of memory, a worker hands on nothing more: the writer copies the
  // rest itself, as on one thread.
  bool Stopped() const override {
    return redo_from > 0 || job_.cancelled || short_of_memory();
  }

  bool short_of_memory() const { return notes_.short_of_memory(); }

  void Copied(uint32_t block, tmsize_t read, tmsize_t wrote,
              bool carried) override {
    std::vector<TiffNote> notes = notes_.Take();
    std::vector<uint8_t> encoded;
    const bool whole = block == stored_block_ && stored_whole_;
    if (whole) encoded = std::exchange(stored_, {});
    stored_block_ = kNoBlock;
    if (Stopped()) return;
    const bool told = !notes.empty();
    if (told && first_ > 0 && !whole_history_) {
      redo_from = block;
      return;
    }
    PreparedBlock& ready = job_.blocks[block - job_.first];
    ready.notes = std::move(notes);
    ready.encoded = std::move(encoded);
    ready.encoded_whole = whole && !ready.encoded.empty() &&
                          (read < 0 ? wrote >= 0 : wrote == read);
    ready.carried = carried;
    ready.wrote = wrote;
    // The writer takes a sound block's encoding as it is; else it may
    // encode the decoded bytes itself.
    if (!ready.encoded_whole || !ready.notes.empty())
      ready.decoded = std::exchange(decoded_, {});
    // The writer is woken once the job is finished, not for each block.
    const std::lock_guard lock(job_.mutex);
    job_.done = block - job_.first + 1;
  }

  // The first block that told something, not yet handed on; 0 for none.
  uint32_t redo_from = 0;

 private:
  static constexpr uint32_t kNoBlock = UINT32_MAX;

  PageJob& job_;
  NoteLog& notes_;
  const uint32_t first_;
  const bool whole_history_;
  std::vector<uint8_t> decoded_;  // the block last read
  std::vector<uint8_t> stored_;   // what the copy stored for the block
  uint32_t stored_block_ = kNoBlock;
  bool stored_whole_ = true;
};

// What a copy on a worker tells is thrown away: the writer's own copy of
// the page tells it.
class Silent : public Reporter {
 public:
  void Show(std::string_view) override {}
};

}  // namespace

bool JobRunner::ReaderOn(const PageJob& job) {
  notes_.Record(false);
  if (source_ != job.source || !reader_) {
    reader_.reset();
    source_ = job.source;
    reader_ =
        SecondReader::Open(source_->fd(), source_->name(),
                           {KeepErrorNote, KeepWarningNote, &reader_tap_});
  }
  return reader_ != nullptr;
}

bool JobRunner::ReaderAt(const PageJob& job) {
  if (!ReaderOn(job)) return false;
  // Read again even when the reader is on the page: what the page's blocks
  // tell depends on what was read since its directory (a decoder may tell
  // a thing once a page), and the writer's reader has just read it.
  return TIFFSetSubDirectory(reader_->get(), job.offset);
}

// Decodes blocks [first, end) of the owned image, through a handle of its
// own as the writer's check would open it. Like a page's blocks, a block
// that tells something in a job that does not start the image is checked
// again after decoding every block before it.
JobRunner::Copied JobRunner::CheckOwned(PageJob& job, bool whole_history) {
  Copied checked;
  OwnedPart& part = job.owned;
  part.complete = false;
  if (job.cancelled || !ReaderOn(job)) return checked;
  notes_.Clear();
  notes_.Record(true);
  const SideReader side = SideReader::OpenAt(reader_->get(), job.offset);
  std::optional<BlockDecoder> decoder;
  if (side) decoder.emplace(side.get(), part.tiled);
  part.setup_notes = notes_.Take();
  part.readable = decoder && decoder->readable();
  part.undecodable = 0;
  if (part.readable) {
    notes_.Record(false);
    if (whole_history)
      for (uint32_t block = 0; block < job.first && !job.cancelled; ++block)
        decoder->Decodes(block);
    notes_.Record(true);
    for (uint32_t block = job.first; block < job.end && !job.cancelled; ++block)
      if (!decoder->Decodes(block)) ++part.undecodable;
  }
  part.notes = notes_.Take();
  notes_.Record(false);
  checked.short_of_memory = notes_.short_of_memory();
  if (job.cancelled || checked.short_of_memory) return checked;
  if (!part.notes.empty() && job.first > 0 && !whole_history) {
    checked.redo_from = job.first;
    return checked;
  }
  part.complete = true;
  return checked;
}

// Copies blocks [first, job.end) of the job's page.
JobRunner::Copied JobRunner::Copy(PageJob& job, uint32_t first,
                                  bool whole_history) {
  Copied copied;
  if (!job.cancelled && ReaderAt(job)) {
    JobBlocks blocks(job, notes_, first, whole_history);
    Silent silent;
    const std::string file_name = source_->name();
    const PageOut out{blocks,
                      job.writer_name,
                      job.write_mode,
                      {KeepErrorNote, KeepWarningNote, &writer_tap_}};
    CopyPage(reader_->get(), out, PageLabel{file_name, 0},
             Report{silent, nullptr}, CopyMode::kReencode, &blocks);
    copied = {blocks.redo_from, blocks.short_of_memory()};
    notes_.Record(false);
    notes_.Clear();
  }
  return copied;
}

namespace {

// The memory the job's blocks hold.
uint64_t HeldBytes(const PageJob& job) {
  uint64_t held = 0;
  for (const PreparedBlock& block : job.blocks)
    held += block.decoded.capacity() + block.encoded.capacity();
  return held;
}

// A reader keeps its largest block's compressed bytes from job to job;
// for blocks this large, opening it again costs less than holding them.
constexpr uint64_t kLargestKeptBlock = uint64_t{1} << 20;

uint64_t LargestStoredBlock(TIFF* reader, const PageJob& job) {
  uint64_t largest = 0;
  for (uint32_t block = job.first; block < job.end; ++block)
    largest = std::max(largest, TIFFGetStrileByteCount(reader, block));
  return largest;
}

}  // namespace

void JobRunner::Run(PageJob& job) {
  Copied copied;
  // Short of memory, the job hands back what it has, and the reader whose
  // state a failure part way may have left unsure is made anew.
  try {
    if (job.checks_owned) {
      copied = CheckOwned(job, false);
      if (copied.redo_from > 0 && !copied.short_of_memory)
        copied = CheckOwned(job, true);
    } else {
      copied = Copy(job, job.first, false);
      if (copied.redo_from > 0 && !copied.short_of_memory)
        copied = Copy(job, copied.redo_from, true);
    }
  } catch (const std::bad_alloc&) {
    copied.short_of_memory = true;
  }
  if (copied.short_of_memory ||
      (reader_ && !job.checks_owned &&
       LargestStoredBlock(reader_->get(), job) >= kLargestKeptBlock)) {
    reader_.reset();
    source_.reset();
  }
  notes_.Forgive();
  notes_.Record(false);
  notes_.Clear();
  job.share.ShrinkTo(HeldBytes(job));
  const std::lock_guard lock(job.mutex);
  job.short_of_memory = copied.short_of_memory;
  job.finished = true;
  job.changed.notify_all();
}
