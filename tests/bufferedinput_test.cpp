// The read buffer behind every input: any piece, anywhere, must read
// exactly as the file holds it.
#include "bufferedinput.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "fixtures.h"
#include "reason.h"

namespace {

// Read through either size of block, and through a buffer whose block
// size changes between pieces.
TEST(BufferedInput, PiecesReadAsTheFileHoldsThem) {
  TempDir dir;
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 131) ^ (i >> 8));
  WriteWholeFile(dir.File("in.bin"), bytes);
  struct Piece {
    uint64_t offset;
    tmsize_t size;
  };
  // Within a block, across the end of one, larger than one, backwards (as
  // a reversed page list walks), and past the end of the file.
  const std::vector<Piece> pieces = {
      {0, 8},       {10, 100},      {65530, 20},     {1000, 70000},
      {199990, 10}, {5, 3},         {150000, 40},    {149990, 16},
      {120000, 8},  {117000, 100},  {131072, 65536}, {4090, 12},
      {8190, 4100}, {196600, 3000}, {199995, 100}};
  for (const uint64_t block :
       {BufferedInput::kCopyBlock, BufferedInput::kWalkBlock}) {
    SCOPED_TRACE(block);
    int error = -2;
    auto input = BufferedInput::Open(dir.File("in.bin"), error, block);
    ASSERT_TRUE(input);
    thandle_t handle = input.get();
    EXPECT_EQ(BufferedInput::Size(handle), bytes.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece& piece = pieces[i];
      SCOPED_TRACE(piece.offset);
      if (i == pieces.size() / 2)
        input->SetBlockSize(BufferedInput::kCopyBlock +
                            BufferedInput::kWalkBlock - block);
      ASSERT_EQ(BufferedInput::Seek(handle, piece.offset, SEEK_SET),
                piece.offset);
      std::string got(static_cast<size_t>(piece.size), '\0');
      const tmsize_t read = BufferedInput::Read(handle, got.data(), piece.size);
      const std::string expected =
          bytes.substr(piece.offset, static_cast<size_t>(piece.size));
      ASSERT_EQ(read, static_cast<tmsize_t>(expected.size()));
      EXPECT_EQ(got.substr(0, expected.size()), expected);
    }
    EXPECT_EQ(BufferedInput::Seek(handle, 0, SEEK_END), bytes.size());
  }
  int error = 0;
  EXPECT_FALSE(BufferedInput::Open(dir.File("missing.bin"), error));
  EXPECT_EQ(error, ENOENT);
}

// A FIFO could be read only once, and opening it again would wait for a
// writer that has gone: it is refused at once, even with no writer.
TEST(BufferedInput, RefusesWhatCannotBeReadAgain) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int error = 0;
  EXPECT_FALSE(BufferedInput::Open(fifo, error));
  EXPECT_EQ(error, kNotRereadable);
  EXPECT_FALSE(BufferedInput::Open("/dev/null", error));
  EXPECT_EQ(error, kNotRereadable);
}

}  // namespace
