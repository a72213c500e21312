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

// A kept piece answers a read of exactly that piece, and nothing else: a
// read that starts elsewhere, or asks for more or less, reads the file.
// The piece here differs from the file only to show where a read came from.
TEST(BufferedInput, KeptPiecesAnswerOnlyReadsOfThemselves) {
  TempDir dir;
  const std::string bytes = "0123456789abcdef";
  WriteWholeFile(dir.File("in.bin"), bytes);
  int error = 0;
  auto input = BufferedInput::Open(dir.File("in.bin"), error);
  ASSERT_TRUE(input);
  const uint8_t kept[] = {'X', 'Y', 'Z', 'W'};
  input->Keep(8, kept, 4);
  input->Keep(2, kept, 2);
  struct Case {
    uint64_t offset;
    tmsize_t size;
    std::string read;
  };
  const std::vector<Case> cases = {
      {8, 4, "XYZW"}, {2, 2, "XY"},   {8, 2, "89"},   {9, 3, "9ab"},
      {2, 4, "2345"}, {0, 4, "0123"}, {8, 4, "XYZW"},
  };
  thandle_t handle = input.get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ASSERT_EQ(BufferedInput::Seek(handle, c.offset, SEEK_SET), c.offset);
    std::string got(static_cast<size_t>(c.size), '\0');
    ASSERT_EQ(BufferedInput::Read(handle, got.data(), c.size), c.size);
    EXPECT_EQ(got, c.read);
    // A read goes on from where the piece ends.
    EXPECT_EQ(BufferedInput::Seek(handle, 0, SEEK_CUR),
              c.offset + static_cast<uint64_t>(c.size));
  }
  input->Forget();
  std::string got(4, '\0');
  BufferedInput::Seek(handle, 8, SEEK_SET);
  ASSERT_EQ(BufferedInput::Read(handle, got.data(), 4), 4);
  EXPECT_EQ(got, "89ab");
}

// A buffer that reads alongside another takes what the other holds from
// its blocks, and reads the rest itself. The file changes under both here
// only to show where each read came from.
TEST(BufferedInput, ReadsAlongsideTakeWhatTheOtherHolds) {
  TempDir dir;
  const std::string path = dir.File("in.bin");
  const std::string before(3 * BufferedInput::kCopyBlock, 'a');
  WriteWholeFile(path, before);
  int error = 0;
  auto copy = BufferedInput::Open(path, error);
  auto walk = BufferedInput::Open(path, error, BufferedInput::kWalkBlock);
  ASSERT_TRUE(copy && walk);
  walk->ReadAlongside(copy.get());
  const auto read = [](BufferedInput& input, uint64_t at, tmsize_t size) {
    std::string got(static_cast<size_t>(size), '\0');
    BufferedInput::Seek(&input, at, SEEK_SET);
    EXPECT_EQ(BufferedInput::Read(&input, got.data(), size), size);
    return got;
  };
  const uint64_t second = BufferedInput::kCopyBlock;
  EXPECT_EQ(read(*copy, second + 10, 4), "aaaa");
  WriteWholeFile(path, std::string(before.size(), 'b'));
  // Within the block the copy holds, across its end, and elsewhere.
  EXPECT_EQ(read(*walk, second + 100, 4), "aaaa");
  EXPECT_EQ(read(*walk, 2 * second - 2, 4), "aabb");
  EXPECT_EQ(read(*walk, 10, 4), "bbbb");
  // The copy's own blocks are as they were.
  EXPECT_EQ(read(*copy, second + 200, 4), "aaaa");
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
