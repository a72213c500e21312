#include "tifffile.h"

#include "clientfile.h"

// Returning 0 leaves the message to libtiff, which prints it as it always
// does.
int TiffFile::NoteError(TIFF*, void* user_data, const char*, const char*,
                        va_list) {
  auto* state = static_cast<State*>(user_data);
  state->error_seen = true;
  return state->hidden ? 1 : 0;
}

int TiffFile::NoteWarning(TIFF*, void* user_data, const char*, const char*,
                          va_list) {
  return static_cast<State*>(user_data)->hidden ? 1 : 0;
}

namespace {

using Options = std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)>;

}  // namespace

template <typename OpenCall>
TiffFile TiffFile::OpenWith(OpenCall open, LibtiffMessages messages) {
  TiffFile file;
  file.state_ = std::make_unique<State>();
  file.state_->hidden = messages == LibtiffMessages::kHidden;
  Options options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) return TiffFile();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), NoteError,
                                     file.state_.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), NoteWarning,
                                       file.state_.get());
  file.tiff_.reset(open(options.get()));
  if (!file.tiff_) return TiffFile();
  return file;
}

TiffFile TiffFile::Open(const std::string& name, const char* mode) {
  return OpenWith([&](TIFFOpenOptions* options) {
    return TIFFOpenExt(name.c_str(), mode, options);
  });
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
  TiffFile file = OpenWith(
      [&](TIFFOpenOptions* options) {
        return TIFFClientOpenExt(
            name.c_str(), kInputMode, handle, BufferedInput::Read,
            BufferedInput::Write, BufferedInput::Seek, BufferedInput::Close,
            BufferedInput::Size, MapNothing, UnmapNothing, options);
      },
      messages);
  if (file) file.input_ = std::move(input);
  return file;
}

TiffFile TiffFile::OpenOutput(int fd, const std::string& name,
                              const char* mode) {
  auto output = std::make_unique<BufferedOutput>(fd);
  BufferedOutput* handle = output.get();
  TiffFile file = OpenWith([&](TIFFOpenOptions* options) {
    return TIFFClientOpenExt(name.c_str(), mode, handle, BufferedOutput::Read,
                             BufferedOutput::Write, BufferedOutput::Seek,
                             BufferedOutput::Close, BufferedOutput::Size,
                             MapNothing, UnmapNothing, options);
  });
  if (file) file.output_ = std::move(output);
  return file;
}

bool TiffFile::Close() {
  tiff_.reset();
  return !HadError();
}
