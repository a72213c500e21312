// The write-behind buffer behind every staged output: whatever libtiff
// writes, rewrites and reads back must be what the file ends up holding,
// and a write that fails must not go unnoticed.
#include "bufferedoutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tifffile.h"

namespace {

std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + seed) ^ (i >> 7));
  return bytes;
}

// What a plain file does with the same calls: the model the buffer must
// match.
void WriteModel(std::string& model, uint64_t at, const std::string& bytes) {
  if (model.size() < at + bytes.size()) model.resize(at + bytes.size(), '\0');
  model.replace(at, bytes.size(), bytes);
}

// A file holding `bytes` after a few others, to copy from: in the folder
// of the output, or in memory, on a file system of its own, which the
// kernel may refuse to copy across.
int SourceFile(const TempDir& dir, bool in_memory, const std::string& bytes) {
  const int fd = in_memory ? memfd_create("source", 0)
                           : open(dir.File("source.bin").c_str(),
                                  O_RDWR | O_CREAT | O_TRUNC, 0600);
  const std::string content = "lead" + bytes;
  if (fd < 0 || pwrite(fd, content.data(), content.size(), 0) !=
                    static_cast<ssize_t>(content.size()))
    ADD_FAILURE() << "cannot make the source file";
  return fd;
}

TEST(BufferedOutput, FileHoldsWhatWasWrittenAndReadsBackAsWritten) {
  TempDir dir;
  const std::string name = dir.File("out.bin");
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  BufferedOutput output(fd);
  thandle_t handle = &output;
  std::string model;
  struct Piece {
    uint64_t at;  // UINT64_MAX: at the end, as libtiff seeks there
    size_t size;
  };
  // A header, appends, a byte left out before a directory, a patch of the
  // header while data wait in the buffer, a rewrite inside the buffer, a
  // piece larger than the buffer, one straddling what is on disk and what
  // is buffered, and appends past that.
  const std::vector<Piece> pieces = {
      {0, 8},
      {UINT64_MAX, 1000},
      {1009, 200},
      {4, 4},
      {1100, 50},
      {UINT64_MAX, 300000},
      {UINT64_MAX, 60000},
      {301000, 20000},
      {UINT64_MAX, 7},
      {UINT64_MAX, 200000},
      {2, 2},
  };
  int seed = 0;
  for (const Piece& piece : pieces) {
    const uint64_t at = piece.at == UINT64_MAX
                            ? BufferedOutput::Seek(handle, 0, SEEK_END)
                            : BufferedOutput::Seek(handle, piece.at, SEEK_SET);
    SCOPED_TRACE(at);
    std::string bytes = Pattern(piece.size, ++seed);
    ASSERT_EQ(BufferedOutput::Write(handle, bytes.data(),
                                    static_cast<tmsize_t>(bytes.size())),
              static_cast<tmsize_t>(bytes.size()));
    WriteModel(model, at, bytes);
    ASSERT_EQ(BufferedOutput::Size(handle), model.size());
    // libtiff reads back what it wrote before, such as the count of the
    // directory it is about to link from: some of that is still buffered.
    const uint64_t back = at > 100 ? at - 100 : 0;
    std::string got(300, '\0');
    BufferedOutput::Seek(handle, back, SEEK_SET);
    const tmsize_t read = BufferedOutput::Read(handle, got.data(), 300);
    const std::string expected = model.substr(back, 300);
    ASSERT_EQ(read, static_cast<tmsize_t>(expected.size()));
    EXPECT_EQ(got.substr(0, expected.size()), expected);
  }
  EXPECT_EQ(BufferedOutput::Close(handle), 0);
  EXPECT_TRUE(output.Ok());
  EXPECT_EQ(ReadWholeFile(name), model);
}

TEST(BufferedOutput, WriteThatFailsOnlyAtCloseIsRemembered) {
  const int fd = open("/dev/full", O_RDWR);
  if (fd < 0) GTEST_SKIP() << "no /dev/full here";
  BufferedOutput output(fd);
  std::string bytes = Pattern(1000, 1);
  // Small enough to wait in the buffer: the write itself succeeds.
  EXPECT_EQ(BufferedOutput::Write(&output, bytes.data(), 1000), 1000);
  EXPECT_TRUE(output.Ok());
  EXPECT_NE(BufferedOutput::Close(&output), 0);
  EXPECT_FALSE(output.Ok());
}

// Bytes copied ahead are promised to the writes that follow: a write
// elsewhere is a fault in the caller, and fails the file rather than
// writing what it was handed.
TEST(BufferedOutput, WriteThatDoesNotContinueACopyAheadFails) {
  TempDir dir;
  const int from = SourceFile(dir, false, Pattern(1000, 3));
  const std::string name = dir.File("out.tif");
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  TiffFile out = TiffFile::OpenOutput(fd, name, "w");
  ASSERT_TRUE(out);
  ASSERT_TRUE(BufferedOutput::CopyAhead(out.get(), from, 4, 1000));
  thandle_t handle = TIFFClientdata(out.get());
  const uint64_t end = BufferedOutput::Seek(handle, 0, SEEK_END);
  std::string bytes(600, 'x');
  EXPECT_EQ(BufferedOutput::Write(handle, bytes.data(), 600), 600);
  BufferedOutput::Seek(handle, end + 100, SEEK_SET);
  EXPECT_EQ(BufferedOutput::Write(handle, bytes.data(), 300), -1);
  EXPECT_EQ(out.write_error(), EIO);
  close(from);
}

// An input that ends or fails inside a copy ahead is the input's damage,
// told where its blocks are read one by one: the output stays sound, holds
// nothing of the copy, and takes the writes that follow as usual.
TEST(BufferedOutput, CopyAheadThatCannotReadLeavesNothingAndGoesOn) {
  TempDir dir;
  const int from = SourceFile(dir, false, Pattern(1000, 3));
  const std::string name = dir.File("out.tif");
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  TiffFile out = TiffFile::OpenOutput(fd, name, "w");
  ASSERT_TRUE(out);
  thandle_t handle = TIFFClientdata(out.get());
  const uint64_t end = BufferedOutput::Seek(handle, 0, SEEK_END);
  // The source holds 1000 bytes: the copy reaches past its end.
  EXPECT_FALSE(BufferedOutput::CopyAhead(out.get(), from, 4, 5000));
  EXPECT_EQ(out.write_error(), 0);
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_EQ(static_cast<uint64_t>(status.st_size), end);
  std::string bytes = Pattern(600, 9);
  BufferedOutput::Seek(handle, end, SEEK_SET);
  EXPECT_EQ(BufferedOutput::Write(handle, bytes.data(), 600), 600);
  EXPECT_EQ(BufferedOutput::Size(handle), end + 600);
  std::string back(600, '\0');
  BufferedOutput::Seek(handle, end, SEEK_SET);
  EXPECT_EQ(BufferedOutput::Read(handle, back.data(), 600), 600);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(out.write_error(), 0);
  close(from);
}

// One page of 8-bit gray whose strips are stored as given, so that their
// sizes, not a codec, decide where the buffer's edges fall.
bool WritePage(TIFF* tiff, uint32_t width, uint32_t height,
               uint32_t rows_per_strip, int seed) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  for (uint32_t strip = 0; strip * rows_per_strip < height; ++strip) {
    const uint32_t rows =
        std::min(rows_per_strip, height - strip * rows_per_strip);
    std::string bytes = Pattern(size_t{width} * rows, seed + strip);
    if (TIFFWriteRawStrip(tiff, strip, bytes.data(),
                          static_cast<tmsize_t>(bytes.size())) < 0)
      return false;
  }
  return TIFFWriteDirectory(tiff) != 0;
}

struct WriteCase {
  const char* name;
  std::function<bool(TIFF*)> write;
};

// A page of 8-bit gray whose strips are the bytes of `from` after its
// first four, copied ahead where the output can take them so, and written
// from memory where it cannot: either way the same file must come out.
bool WritePageCopiedAhead(TIFF* tiff, int from) {
  constexpr uint32_t kWidth = 700;
  constexpr uint32_t kRows = 150;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 3 * kRows);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kRows);
  const size_t strip = size_t{kWidth} * kRows;
  std::string bytes(3 * strip, '\0');
  if (pread(from, bytes.data(), bytes.size(), 4) !=
      static_cast<ssize_t>(bytes.size()))
    return false;
  const bool ahead = BufferedOutput::CopyAhead(tiff, from, 4, bytes.size());
  // What a write counted ahead is handed must not matter.
  if (ahead) bytes.assign(bytes.size(), '\0');
  for (uint32_t i = 0; i < 3; ++i) {
    if (TIFFWriteRawStrip(tiff, i, bytes.data() + i * strip,
                          static_cast<tmsize_t>(strip)) < 0)
      return false;
  }
  return TIFFWriteDirectory(tiff) != 0;
}

// Whatever libtiff does to an output, through the buffer the file must come
// out byte for byte as libtiff writes it on its own.
TEST(BufferedOutput, FileIsWhatLibtiffWritesWithoutIt) {
  const std::vector<WriteCase> cases = {
      {"many small pages",
       [](TIFF* tiff) {
         for (int page = 0; page < 40; ++page)
           if (!WritePage(tiff, 33, 7, 3, page)) return false;
         return true;
       }},
      {"strips across the buffer's end, and larger than it",
       [](TIFF* tiff) {
         return WritePage(tiff, 1001, 397, 101, 1) &&
                WritePage(tiff, 2048, 300, 300, 2) &&
                WritePage(tiff, 1001, 398, 101, 3);
       }},
      {"a page flushed, then its directory rewritten larger",
       [](TIFF* tiff) {
         for (int page = 0; page < 4; ++page) {
           TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "first");
           if (!WritePage(tiff, 300, 300, 100, page)) return false;
           if (!TIFFSetDirectory(tiff, static_cast<tdir_t>(page))) return false;
           const std::string longer(900 * (page + 1), 'x');
           TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, longer.c_str());
           if (!TIFFRewriteDirectory(tiff)) return false;
         }
         return true;
       }},
  };
  TempDir dir;
  const std::string copied = Pattern(3 * 700 * 150, 9);
  std::vector<WriteCase> all = cases;
  std::vector<int> sources;
  for (const bool in_memory : {false, true}) {
    const int from = SourceFile(dir, in_memory, copied);
    sources.push_back(from);
    all.push_back({in_memory ? "strips copied ahead from memory"
                             : "strips copied ahead from a file",
                   [from](TIFF* tiff) {
                     return WritePage(tiff, 100, 30, 7, 1) &&
                            WritePageCopiedAhead(tiff, from) &&
                            WritePage(tiff, 100, 30, 7, 2);
                   }});
  }
  for (const char* mode : {"w", "w8"}) {
    for (const WriteCase& write_case : all) {
      SCOPED_TRACE(std::string(mode) + ": " + write_case.name);
      const std::string plain_name = dir.File("plain.tif");
      TIFF* plain = TIFFOpen(plain_name.c_str(), mode);
      ASSERT_NE(plain, nullptr);
      ASSERT_TRUE(write_case.write(plain));
      TIFFClose(plain);
      const std::string buffered_name = dir.File("buffered.tif");
      const int fd =
          open(buffered_name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      TiffFile buffered = TiffFile::OpenOutput(fd, buffered_name, mode);
      ASSERT_TRUE(buffered);
      ASSERT_TRUE(write_case.write(buffered.get()));
      EXPECT_TRUE(buffered.Close());
      EXPECT_EQ(ReadWholeFile(buffered_name), ReadWholeFile(plain_name));
    }
  }
  for (const int from : sources) close(from);
}

}  // namespace
