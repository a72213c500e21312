// Moving a page's image data, strip by strip or tile by tile.
#pragma once

#include <tiffio.h>

#include <memory>
#include <optional>
#include <vector>

#include "blockout.h"
#include "blockwork.h"
#include "pagecopy.h"
#include "unreadable.h"

enum class BlockData {
  kDecoded,     // decoded by the reader and encoded again by the writer
  kCompressed,  // the compressed bytes, unchanged
  kChecked,     // the compressed bytes, unchanged, once decoding found them
                // readable (or told that it did not)
};

// The sizes the progress lines show for each block.
enum class ShownSizes {
  kMoved,  // the bytes that travelled
  // What decoding would have delivered: compressed blocks copied in place
  // of decoding then print the lines decoding would have printed.
  kDecoded,
};

struct BufferFree {
  void operator()(void* buffer) const { _TIFFfree(buffer); }
};

// The strips or tiles of the reader's current page, and the one buffer
// they travel through. The buffer is obtained before anything of the page
// is stored, so that a page whose blocks cannot be copied at all is left
// out whole rather than written without them.
class PageBlocks {
 public:
  // Sizes and obtains the buffer: a block, or one row where a strip would
  // decode to more than kLargestWholeStrip and its codec allows rows.
  // Where memory is short, work (when given) is asked to give back what
  // the other threads hold first. Nothing, after telling the user, when
  // the page claims blocks larger than its data could fill, or memory is
  // short all the same.
  static std::optional<PageBlocks> Prepare(TIFF* reader, BlockData data,
                                           ShownSizes shown,
                                           const PageLabel& page,
                                           const Report& report,
                                           BlockWork* work = nullptr);

  // Copies every block out, in order. Returns false, after telling the
  // user once, when a block could not be read or stored whole. A block
  // that cannot be decoded is stored as its compressed bytes where
  // `compressed_fits` (they mean the same in the output), else as a
  // stand-in. Work, when given, takes part for blocks that are decoded and
  // encoded again. The stored bytes of blocks copied unchanged go as runs
  // where a run is large enough to gain (see BlockSink::PutRun).
  bool CopyTo(BlockOut& out, bool compressed_fits, const PageLabel& page,
              const Report& report, BlockWork* work = nullptr);

  uint32_t count() const { return count_; }

 private:
  PageBlocks() = default;
  const char* Kind() const { return tiled_ ? "tiles" : "strips"; }
  bool CopyRowsTo(BlockOut& out, bool compressed_fits, const PageLabel& page,
                  const Report& report);
  bool Allocate(BlockData data, tmsize_t decoded);
  bool Check(uint32_t block);
  bool CheckHere(BlockOut& out, uint32_t block, BlockWork* work,
                 const PreparedBlock* checked);
  tmsize_t Write(BlockOut& out, uint32_t block, tmsize_t size);
  const StoredPlace* StoredBlock(uint32_t block);
  StandIn StandInFor(uint32_t block) const;
  struct Counts;
  tmsize_t Replace(BlockOut& out, uint32_t block, bool carry, Counts& counts,
                   BlockWork* work);
  void CopyUnlisted(BlockOut& out, uint32_t block, const Report& report,
                    Counts& counts, BlockWork* work);
  uint32_t CopyRun(BlockOut& out, uint32_t first, uint32_t end,
                   const Report& report, uint32_t& run_end);
  void PrintCopied(const Report& report, uint32_t block, tmsize_t read,
                   tmsize_t wrote) const;
  // `checked`: how the block's check went elsewhere, or null.
  void CopyBlock(BlockOut& out, uint32_t block, bool compressed_fits,
                 const Report& report, Counts& counts, BlockWork* work,
                 const PreparedBlock* checked = nullptr);
  void CopyPrepared(BlockOut& out, uint32_t block, const PreparedBlock& ready,
                    bool as_encoded, const Report& report, Counts& counts);
  void ReplacePrepared(BlockOut& out, uint32_t block,
                       const PreparedBlock& ready, bool as_encoded,
                       const Report& report, Counts& counts);
  // Tells what went wrong once; true when nothing did. Blocks a broken
  // sink refused are left to its owner to tell.
  bool TellDamage(const Counts& counts, const BlockSink& sink,
                  const PageLabel& page, const Report& report) const;

  TIFF* reader_ = nullptr;
  BlockData data_ = BlockData::kDecoded;
  ShownSizes shown_ = ShownSizes::kMoved;
  bool tiled_ = false;
  bool uncompressed_ = false;
  uint32_t count_ = 0;
  // How many of the blocks the page's offsets list: libtiff reads those
  // past them from the start of the file.
  uint32_t listed_ = 0;
  tmsize_t size_ = 0;
  // Strips too large to decode whole go row by row; the buffer holds a row.
  bool by_rows_ = false;
  std::unique_ptr<void, BufferFree> buffer_;
  // kChecked: where each block is decoded, only to see that it can be; a
  // row, for strips too large to decode whole.
  bool check_rows_ = false;
  tmsize_t check_size_ = 0;
  std::unique_ptr<void, BufferFree> check_;
  // Where a block is encoded again under its own codec into a file its
  // compressed bytes mean the same in, those bytes, to be written where
  // the encoding differs from them.
  bool keep_stored_ = false;
  StoredPlace stored_{};
};

// True when the reader's current page is uncompressed and a block's byte
// count is smaller than the block. Decoding reads on past the count, as
// libtiff does, and so gives the whole page; the stored bytes alone would
// be a page no reader can decode.
bool UncompressedBlocksCutShort(TIFF* reader);

// Prints the progress line for one strip or tile.
void PrintBlockProgress(const Report& report, tmsize_t read, tmsize_t wrote);
