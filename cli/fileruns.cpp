/*
 * Copies only when the reader yields a file descriptor; a negative one means no copy and false.
 */
#include "fileruns.h"

#include "bufferedinput.h"
#include "bufferedoutput.h"

bool FileRuns::CopyAhead(TIFF* reader, TIFF* writer, uint64_t offset,
                         uint64_t size) {
  const int from = BufferedInput::DescriptorOf(reader);
  return from >= 0 && BufferedOutput::CopyAhead(writer, from, offset, size);
}
