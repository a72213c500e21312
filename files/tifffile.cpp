#include "tifffile.h"

#include <fcntl.h>

#include <array>
#include <cstdio>
#include <new>
#include <span>
#include <string_view>

#include "clientfile.h"
#include "filekind.h"
#include "reason.h"

namespace {

std::string Formatted(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

// libtiff's own line ("module: Warning, text.") after "Folioknit: " and the
// file's name: in a log of thousands of runs, a libtiff message must say
// which file it is about. libtiff often names the file as the module or at
// the start of its text; it is then not named twice.
std::string LibtiffMessage(const std::string& file_name, bool warning,
                           const char* module, const char* format, va_list args,
                           const std::string& reason) {
  std::string block = "Folioknit: " + file_name + ": ";
  if (module != nullptr && file_name != module) {
    block += module;
    block += ": ";
  }
  if (warning) block += "Warning, ";
  std::string text = Formatted(format, args);
  if (text.starts_with(file_name + ": ")) text.erase(0, file_name.size() + 2);
  block += text;
  block += reason;
  block += ".\n";
  return block;
}

// libtiff's warnings about an entry it reads otherwise than stored (a tag
// it does not know, a type or count it does not expect), by the start of
// their formats.
bool AboutAnEntryAsRead(std::string_view format) {
  static constexpr std::string_view kStarts[] = {
      "Unknown field with tag",
      "Incorrect count for",
      "incorrect count for field",
      "Incompatible type for",
      "Incorrect value for",
      "Wrong data type",
      "Cannot handle different values per sample for",
      "Sanity check on size of",
      "ASCII value for tag",
      "Invalid TIFF directory; tags are not sorted",
      "Invalid data type for tag",
  };
  for (const std::string_view start : kStarts)
    if (format.starts_with(start)) return true;
  return false;
}

}  // namespace

// How many of one source's messages about one block are shown.
constexpr uint64_t kShownPerBlock = 3;

FileNotes* FileNotes::Of(TIFF* tiff) {
  const BufferedInput* input = BufferedInput::Of(tiff);
  return input != nullptr ? input->notes() : nullptr;
}

void FileNotes::BeginBlock(const char* kind, uint32_t number,
                           const std::string& page) {
  block_kind_ = kind;
  block_number_ = number;
  block_page_ = &page;
  block_counts_.clear();
}

// "strip 3 of page 2 of scan.tif"; may throw std::bad_alloc.
std::string FileNotes::BlockName() const {
  return std::string(block_kind_) + " " + std::to_string(block_number_) +
         " of page " + *block_page_;
}

void FileNotes::EndBlock() {
  for (const auto& [source, count] : block_counts_) {
    if (count <= kShownPerBlock || hidden_) continue;
    // Short of memory, the count goes untold.
    try {
      const std::string line =
          "Folioknit: ... and " + std::to_string(count - kShownPerBlock) +
          " more from " + (source.empty() ? "libtiff" : source) + " for " +
          BlockName() + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    } catch (const std::bad_alloc&) {
    }
  }
  block_kind_ = nullptr;
  block_counts_.clear();
}

// Whether a message from `module` is shown: always, outside a block.
bool FileNotes::Shown(const char* module) {
  if (block_kind_ == nullptr) return true;
  const std::string_view source = module != nullptr ? module : "";
  for (auto& [known, count] : block_counts_) {
    if (known == source) return ++count <= kShownPerBlock;
  }
  // Called from libtiff's frames, which nothing may be thrown through.
  try {
    block_counts_.emplace_back(std::string(source), 1);
  } catch (const std::bad_alloc&) {
  }
  return true;
}

void FileNotes::Tell(bool warning, const char* module, const char* format,
                     va_list args, const std::string& reason) {
  if (hidden_ || !Shown(module)) return;
  // One write, so that the message is not interleaved with other output.
  const std::string block =
      LibtiffMessage(name_, warning, module, format, args, reason);
  std::fwrite(block.data(), 1, block.size(), stderr);
  std::fflush(stderr);
}

int FileNotes::NoteError(TIFF* tiff, void* user_data, const char* module,
                         const char* format, va_list args) {
  // libtiff cannot take an entry of no values for a tag it reads with its
  // count; the entry is carried as stored all the same.
  if (std::string_view(format).starts_with("%s: Null count for")) return 1;
  auto* notes = static_cast<FileNotes*>(user_data);
  if (!notes->error_seen_ && notes->block_kind_ != nullptr) {
    // Called from libtiff's frames, which nothing may be thrown through.
    try {
      notes->first_error_in_ = notes->BlockName();
    } catch (const std::bad_alloc&) {
    }
  }
  notes->error_seen_ = true;
  // libtiff tells a read that failed as bytes it did not get.
  notes->Tell(false, module, format, args,
              Reason(BufferedInput::TakeReadError(tiff)));
  return 1;
}

int FileNotes::NoteWarning(TIFF*, void* user_data, const char* module,
                           const char* format, va_list args) {
  if (!AboutAnEntryAsRead(format))
    static_cast<FileNotes*>(user_data)->Tell(true, module, format, args, "");
  return 1;
}

template <typename OpenCall>
TiffFile TiffFile::OpenWith(const std::string& name, OpenCall open,
                            LibtiffMessages messages) {
  TiffFile file;
  file.notes_ = std::make_unique<FileNotes>(name, messages);
  auto options = OptionsWith(file.notes_->Handlers());
  if (!options) return TiffFile();
  file.tiff_.reset(open(options.get()));
  if (!file.tiff_) return TiffFile();
  return file;
}

TiffFile TiffFile::Open(const std::string& name, const char* mode) {
  return OpenWith(name, [&](TIFFOpenOptions* options) {
    return TIFFOpenExt(name.c_str(), mode, options);
  });
}

// What the input is, from its first bytes, when it is surely no TIFF file;
// the input is left at its start again.
std::string TiffFile::KindOfStart(BufferedInput* input) {
  std::array<uint8_t, kKindSample> start{};
  const tmsize_t got = BufferedInput::Read(input, start.data(), start.size());
  BufferedInput::Seek(input, 0, SEEK_SET);
  if (got < 0) return {};
  return KindOfNonTiff(std::span(start.data(), static_cast<size_t>(got)));
}

std::string TiffFile::WhyNotOpened() const {
  if (!not_tiff_.empty()) return ": it is " + not_tiff_ + ", not a TIFF file";
  return Reason(open_error_);
}

TiffFile TiffFile::OpenInput(const std::string& name,
                             LibtiffMessages messages) {
  int error = 0;
  std::unique_ptr<BufferedInput> input = BufferedInput::Open(name, error);
  if (!input) {
    TiffFile failed;
    failed.open_error_ = error;
    return failed;
  }
  BufferedInput* handle = input.get();
  std::string kind = KindOfStart(handle);
  // A file whose start cannot be read is not told as an empty one.
  if (const int read_error = input->TakeReadError(); read_error != 0) {
    TiffFile failed;
    failed.open_error_ = read_error;
    return failed;
  }
  if (!kind.empty()) {
    TiffFile failed;
    failed.not_tiff_ = std::move(kind);
    return failed;
  }
  TiffFile file = OpenWith(
      name,
      [&](TIFFOpenOptions* options) {
        return TIFFClientOpenExt(
            name.c_str(), kInputMode, handle, BufferedInput::Read,
            BufferedInput::Write, BufferedInput::Seek, BufferedInput::Close,
            BufferedInput::Size, MapNothing, UnmapNothing, options);
      },
      messages);
  if (file) {
    input->SetNotes(file.notes_.get());
    file.input_ = std::move(input);
  }
  return file;
}

TiffFile TiffFile::OpenWalkOn(std::unique_ptr<BufferedInput> input,
                              const std::string& name) {
  if (!input) return TiffFile();
  BufferedInput* handle = input.get();
  TiffFile file = OpenWith(
      name,
      [&](TIFFOpenOptions* options) {
        return TIFFClientOpenExt(
            name.c_str(), kHeaderOnlyMode, handle, BufferedInput::Read,
            BufferedInput::Write, BufferedInput::Seek, BufferedInput::Close,
            BufferedInput::Size, MapNothing, UnmapNothing, options);
      },
      LibtiffMessages::kHidden);
  if (file) {
    input->SetNotes(file.notes_.get());
    file.input_ = std::move(input);
  }
  return file;
}

TiffFile TiffFile::OpenWalk(int fd, const std::string& name) {
  return OpenWalkOn(BufferedInput::Adopt(fcntl(fd, F_DUPFD_CLOEXEC, 0),
                                         BufferedInput::kWalkBlock),
                    name);
}

TiffFile TiffFile::OpenWalk(const std::string& name) {
  int error = 0;
  return OpenWalkOn(BufferedInput::Open(name, error, BufferedInput::kWalkBlock),
                    name);
}

bool TiffFile::Close() {
  tiff_.reset();
  return !HadError();
}
