// The write-behind buffer behind every staged output: whatever is written,
// rewritten, copied in and read back must be what the file ends up
// holding, and a write that fails must not go unnoticed.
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
    uint64_t at;  // UINT64_MAX: at the end, where blocks and directories go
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
    // What was written before is read back, such as the count of the
    // directory about to be linked from: some of that is still buffered.
    const uint64_t back = at > 100 ? at - 100 : 0;
    std::string got(300, '\0');
    BufferedOutput::Seek(handle, back, SEEK_SET);
    const tmsize_t read = BufferedOutput::Read(handle, got.data(), 300);
    const std::string expected = model.substr(back, 300);
    ASSERT_EQ(read, static_cast<tmsize_t>(expected.size()));
    EXPECT_EQ(got.substr(0, expected.size()), expected);
  }
  EXPECT_TRUE(output.Finish());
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
  EXPECT_FALSE(output.Finish());
  EXPECT_FALSE(output.Ok());
}

// Bytes copied in go after everything written before, buffered or not,
// and the writes after them go after them, from a file or from memory
// (which the kernel may refuse to copy across file systems).
TEST(BufferedOutput, CopiedBytesLandAtTheEndInOrder) {
  for (const bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "from memory" : "from a file");
    TempDir dir;
    const std::string copied = Pattern(300000, 3);
    const int from = SourceFile(dir, in_memory, copied);
    const std::string name = dir.File("out.bin");
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    BufferedOutput output(fd);
    std::string model;
    for (int round = 0; round < 3; ++round) {
      std::string bytes = Pattern(1000 + 7 * round, round);
      BufferedOutput::Seek(&output, 0, SEEK_END);
      ASSERT_EQ(BufferedOutput::Write(&output, bytes.data(),
                                      static_cast<tmsize_t>(bytes.size())),
                static_cast<tmsize_t>(bytes.size()));
      model += bytes;
      const uint64_t size = 1000 * (round + 1) * (round + 1) * 10;
      ASSERT_TRUE(output.CopyIn(from, 4, size));
      model += copied.substr(0, size);
      ASSERT_EQ(BufferedOutput::Size(&output), model.size());
    }
    EXPECT_TRUE(output.Finish());
    EXPECT_EQ(ReadWholeFile(name), model);
    close(from);
  }
}

// An input that ends or fails inside a copy is the input's damage, told
// where its blocks are read one by one: the output stays sound, holds
// nothing of the copy, and takes the writes that follow as usual.
TEST(BufferedOutput, CopyThatCannotReadLeavesNothingAndGoesOn) {
  TempDir dir;
  const int from = SourceFile(dir, false, Pattern(1000, 3));
  const std::string name = dir.File("out.bin");
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  BufferedOutput output(fd);
  std::string start = Pattern(100, 1);
  ASSERT_EQ(BufferedOutput::Write(&output, start.data(), 100), 100);
  // The source holds 1000 bytes: the copy reaches past its end.
  EXPECT_FALSE(output.CopyIn(from, 4, 5000));
  EXPECT_TRUE(output.Ok());
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_EQ(static_cast<uint64_t>(status.st_size), 100u);
  std::string bytes = Pattern(600, 9);
  BufferedOutput::Seek(&output, 0, SEEK_END);
  EXPECT_EQ(BufferedOutput::Write(&output, bytes.data(), 600), 600);
  EXPECT_EQ(BufferedOutput::Size(&output), 700u);
  std::string back(600, '\0');
  BufferedOutput::Seek(&output, 100, SEEK_SET);
  EXPECT_EQ(BufferedOutput::Read(&output, back.data(), 600), 600);
  EXPECT_EQ(back, bytes);
  EXPECT_TRUE(output.Finish());
  EXPECT_EQ(ReadWholeFile(name), start + bytes);
  close(from);
}

}  // namespace
