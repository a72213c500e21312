#include "sidereader.h"

namespace {

// The file belongs to the reader, which closes it.
int LeaveOpen(thandle_t) { return 0; }

}  // namespace

SideReader SideReader::Open(TIFF* reader) {
  SideReader side;
  // libtiff reads the header from where the file stands, and the reader
  // seeks before each of its own reads.
  TIFFSeekProc seek = TIFFGetSeekProc(reader);
  if (seek(TIFFClientdata(reader), 0, SEEK_SET) != 0) return side;
  // Like the reader: no mapping, no chopping of strips; 'h' reads the header
  // alone, as the directories wanted are read by their offsets.
  side.tiff_.reset(TIFFClientOpen(
      TIFFFileName(reader), "rmch", TIFFClientdata(reader),
      TIFFGetReadProc(reader), TIFFGetWriteProc(reader),
      TIFFGetSeekProc(reader), LeaveOpen, TIFFGetSizeProc(reader),
      TIFFGetMapFileProc(reader), TIFFGetUnmapFileProc(reader)));
  // Without a directory read, libtiff has not set up how fields are set,
  // which reading a custom directory needs; an empty directory does that.
  if (side.tiff_ && TIFFCreateDirectory(side.tiff_.get()) != 0)
    side.tiff_.reset();
  return side;
}
