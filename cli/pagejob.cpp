#include "pagejob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "bufferedinput.h"
#include "pagecopy.h"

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
// became in the scratch writer and the notes made on the way.
class JobBlocks : public BlockWork {
 public:
  JobBlocks(PageJob& job, ScratchWriter& scratch, NoteLog& notes)
      : job_(job), scratch_(scratch), notes_(notes) {}

  std::pair<uint32_t, uint32_t> Range(uint32_t count) override {
    if (job_.cancelled) return {0, 0};
    return {std::min(job_.first, count), std::min(job_.end, count)};
  }

  void Begin() override {
    // What setting the page up told, the writer's own copy tells.
    notes_.Clear();
    notes_.Record(true);
    std::vector<uint8_t> before;
    scratch_.Take(before);
  }

  void Read(uint32_t block, tmsize_t read, const void* data) override {
    PreparedBlock& ready = job_.blocks[block - job_.first];
    ready.read = read;
    if (read > 0) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      ready.decoded.assign(bytes, bytes + read);
    }
  }

  void Copied(uint32_t block, tmsize_t read, tmsize_t wrote) override {
    PreparedBlock& ready = job_.blocks[block - job_.first];
    ready.notes = notes_.Take();
    ready.encoded_whole = scratch_.Take(ready.encoded) &&
                          !ready.encoded.empty() &&
                          (read < 0 ? wrote >= 0 : wrote == read);
    const std::lock_guard lock(job_.mutex);
    job_.done = block - job_.first + 1;
    job_.changed.notify_all();
  }

 private:
  PageJob& job_;
  ScratchWriter& scratch_;
  NoteLog& notes_;
};

// What a copy on a worker tells is thrown away: the writer's own copy of
// the page tells it.
class Silent : public Reporter {
 public:
  void Show(std::string_view) override {}
};

}  // namespace

bool JobRunner::ReaderAt(const PageJob& job) {
  notes_.Record(false);
  if (source_ != job.source) {
    reader_.reset();
    source_ = job.source;
    reader_ =
        SecondReader::Open(source_->fd(), source_->name(),
                           {KeepErrorNote, KeepWarningNote, &reader_tap_});
  }
  // Read again even when the reader is on the page: what the page's blocks
  // tell depends on what was read since its directory (a decoder may tell
  // a thing once a page), and the writer's reader has just read it.
  return reader_ && TIFFSetSubDirectory(reader_->get(), job.offset);
}

void JobRunner::Run(PageJob& job) {
  if (!job.cancelled && ReaderAt(job)) {
    std::unique_ptr<ScratchWriter> scratch =
        ScratchWriter::Open(job.writer_name, job.write_mode.c_str(),
                            {KeepErrorNote, KeepWarningNote, &writer_tap_});
    if (scratch) {
      JobBlocks blocks(job, *scratch, notes_);
      Silent silent;
      const std::string file_name = source_->name();
      CopyPage(reader_->get(), scratch->get(), PageLabel{file_name, 0},
               Report{silent, nullptr}, CopyMode::kReencode, &blocks);
    }
    notes_.Record(false);
    notes_.Clear();
  }
  const std::lock_guard lock(job.mutex);
  job.finished = true;
  job.changed.notify_all();
}
