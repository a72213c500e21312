/*
 * Opens a libtiff file with an error handler that marks errors in a state object owned by the
 * TiffFile, so Close can tell whether libtiff reported any error.
 */
#include "tifffile.h"

int TiffFile::NoteError(TIFF*, void* user_data, const char*, const char*,
                        va_list) {
  static_cast<State*>(user_data)->error_seen = true;
  return 0;  // not handled: libtiff goes on to print it as it always does
}

TiffFile TiffFile::Open(const std::string& name, const char* mode) {
  TiffFile file;
  // The state sits on the heap, so the pointer handed to libtiff stays valid when the TiffFile is
  // moved out on return.
  file.state_ = std::make_unique<State>();
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(
      TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) return TiffFile();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), NoteError,
                                     file.state_.get());
  file.tiff_.reset(TIFFOpenExt(name.c_str(), mode, options.get()));
  if (!file.tiff_) return TiffFile();
  return file;
}

bool TiffFile::Close() {
  // Closing first counts errors raised during the final flush before the result is read.
  tiff_.reset();
  return !HadError();
}
