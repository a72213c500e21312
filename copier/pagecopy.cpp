#include "pagecopy.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "blocks.h"
#include "codecs.h"
#include "encoderfields.h"
#include "rgbapage.h"
#include "scratchwriter.h"
#include "storedfields.h"

namespace {

const char* CodecName(uint16_t compression) {
  const TIFFCodec* codec = TIFFFindCODEC(compression);
  return codec != nullptr ? codec->name : "unknown";
}

void TellRewritten(const PageLabel& page, const Report& report,
                   uint16_t compression, const char* as) {
  ShowMessage(report.messages,
              "Page %s is compressed with %s, which cannot be "
              "written; it was written decoded, %s",
              PageOfFile(page).c_str(), CodecName(compression), as);
}

// What says how a page's blocks were coded under a codec libtiff cannot
// write: none of it holds for the page written under LZW.
constexpr std::array<uint16_t, 7> kCodecTags = {
    TIFFTAG_COMPRESSION,
    TIFFTAG_PREDICTOR,
    TIFFTAG_GROUP3OPTIONS,
    TIFFTAG_GROUP4OPTIONS,
    TIFFTAG_BADFAXLINES,
    TIFFTAG_CLEANFAXDATA,
    TIFFTAG_CONSECUTIVEBADFAXLINES,
};

// Samples wider than a byte are stored in the file's byte order, which
// libtiff swaps when it decodes; compressed blocks can only move unchanged
// between files of the same byte order.
bool SameSampleBytes(TIFF* reader, bool big_endian_output) {
  uint16_t bits = 1;
  TIFFGetFieldDefaulted(reader, TIFFTAG_BITSPERSAMPLE, &bits);
  return bits <= 8 || (TIFFIsBigEndian(reader) != 0) == big_endian_output;
}

// libtiff's predictors work only on samples of certain sizes and formats.
// A page whose predictor its samples cannot use cannot be decoded, and
// encoding it again fails on every block, leaking the codec's state each
// time. Its blocks can still be carried as they are.
bool PredictorUsable(TIFF* reader) {
  // Under a codec without predictors the tag is only an unknown field,
  // which TIFFGetField would hand back in another form.
  const TIFFField* field = TIFFFindField(reader, TIFFTAG_PREDICTOR, TIFF_ANY);
  uint16_t predictor = PREDICTOR_NONE;
  if (field == nullptr || TIFFFieldPassCount(field) ||
      !TIFFGetField(reader, TIFFTAG_PREDICTOR, &predictor))
    return true;
  uint16_t bits = 1;
  uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(reader, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(reader, TIFFTAG_SAMPLEFORMAT, &format);
  switch (predictor) {
    case PREDICTOR_NONE:
      return true;
    case PREDICTOR_HORIZONTAL:
      return bits == 8 || bits == 16 || bits == 32 || bits == 64;
    case PREDICTOR_FLOATINGPOINT:
      return format == SAMPLEFORMAT_IEEEFP &&
             (bits == 16 || bits == 24 || bits == 32 || bits == 64);
    default:
      return false;
  }
}

// The transfer for this page, or nothing, after telling the user, when
// its image data can travel neither decoded nor compressed.
std::optional<Transfer> ChooseTransfer(TIFF* reader, bool big_endian_output,
                                       const PageLabel& page,
                                       const Report& report,
                                       uint16_t compression) {
  const CodecChoice codec = ChooseCodecTransfer(compression);
  Transfer transfer = codec.transfer;
  bool reencode_keeps_pixels = codec.reencode_keeps_pixels;
  bool decodable = TIFFIsCODECConfigured(compression);
  // Encoded again as libtiff read it, a page it read otherwise than stored
  // would no longer be what its stored entries say: it is only checked.
  if (transfer == Transfer::kReencode && !EncodingReadAsStored(reader)) {
    transfer = Transfer::kCheckedCompressed;
    reencode_keeps_pixels = false;
  }
  const bool decoded = transfer == Transfer::kReencode ||
                       transfer == Transfer::kCheckedCompressed;
  if (decoded && !PredictorUsable(reader)) {
    ShowMessage(report.messages,
                "Page %s has a predictor that its samples cannot use; "
                "its compressed data were copied unchanged",
                PageOfFile(page).c_str());
    transfer = Transfer::kCompressed;
    reencode_keeps_pixels = false;
    decodable = false;
  }
  const bool compressed = transfer == Transfer::kCompressed ||
                          transfer == Transfer::kCheckedCompressed;
  if (!compressed || SameSampleBytes(reader, big_endian_output))
    return transfer;
  if (reencode_keeps_pixels) return Transfer::kReencode;
  uint16_t bits = 1;
  TIFFGetFieldDefaulted(reader, TIFFTAG_BITSPERSAMPLE, &bits);
  const TIFFCodec* codec_entry = TIFFFindCODEC(compression);
  const std::string codec_name =
      codec_entry != nullptr ? codec_entry->name
                             : "compression " + std::to_string(compression);
  ShowMessage(report.messages,
              "Page %s holds %u-bit samples under %s in the other byte order "
              "from the output file: its compressed data would be read with "
              "every sample's bytes swapped, and %s; the page was left out",
              PageOfFile(page).c_str(), bits, codec_name.c_str(),
              decodable ? "decoding and encoding again would change its pixels"
                        : "it cannot be decoded here");
  return std::nullopt;
}

// How the blocks travel: "/RAW" copies compressed blocks in place of
// decoding them, and then prints the lines that decoding would have
// printed. Uncompressed blocks are their decoded bytes already: they are
// decoded only where decoding gives more (see UncompressedBlocksCutShort)
// or must turn their samples around.
BlockData BlockDataFor(Transfer transfer, CopyMode mode, TIFF* reader,
                       bool big_endian_output, uint16_t compression) {
  switch (transfer) {
    case Transfer::kCompressed:
      return BlockData::kCompressed;
    case Transfer::kCheckedCompressed:
      return mode == CopyMode::kRaw ? BlockData::kCompressed
                                    : BlockData::kChecked;
    case Transfer::kReencode:
      return (mode == CopyMode::kRaw || compression == COMPRESSION_NONE) &&
                     SameSampleBytes(reader, big_endian_output) &&
                     !UncompressedBlocksCutShort(reader)
                 ? BlockData::kCompressed
                 : BlockData::kDecoded;
    default:
      return BlockData::kDecoded;
  }
}

ShownSizes ShownSizesFor(Transfer transfer, BlockData data) {
  return transfer != Transfer::kCompressed && data != BlockData::kDecoded
             ? ShownSizes::kDecoded
             : ShownSizes::kMoved;
}

// A writer in memory for the page's blocks to be encoded by; null, after
// telling the user, when none can be made.
std::unique_ptr<ScratchWriter> OpenEncoder(const PageOut& out, bool tiled,
                                           const PageLabel& page,
                                           const Report& report) {
  std::unique_ptr<ScratchWriter> encoder =
      ScratchWriter::Open(out.name, out.write_mode.c_str(), out.handlers);
  if (!encoder)
    ShowMessage(report.messages,
                "Could not make room for the %s of page %s; the page was left "
                "out",
                tiled ? "tiles" : "strips", PageOfFile(page).c_str());
  return encoder;
}

}  // namespace

bool DecodedAndEncoded(TIFF* reader) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(reader, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_NONE) return false;
  const Transfer transfer = ChooseCodecTransfer(compression).transfer;
  return (transfer == Transfer::kReencode && PredictorUsable(reader)) ||
         transfer == Transfer::kLosslessCodec;
}

bool DecodedToCheck(TIFF* reader) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(reader, TIFFTAG_COMPRESSION, &compression);
  return ChooseCodecTransfer(compression).transfer ==
             Transfer::kCheckedCompressed &&
         PredictorUsable(reader);
}

CopiedPage CopyPage(TIFF* reader, const PageOut& out, const PageLabel& page,
                    const Report& report, CopyMode mode, BlockWork* work) {
  CopiedPage copied;
  copied.tiled = TIFFIsTiled(reader) != 0;
  const bool big_endian_output = BigEndianMode(out.write_mode);
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(reader, TIFFTAG_COMPRESSION, &compression);
  const std::optional<Transfer> transfer =
      ChooseTransfer(reader, big_endian_output, page, report, compression);
  if (!transfer) return copied;
  if (*transfer == Transfer::kRgb) {
    TellRewritten(page, report, compression, "as RGB under LZW");
    std::unique_ptr<ScratchWriter> encoder =
        OpenEncoder(out, copied.tiled, page, report);
    if (!encoder) return copied;
    BlockOut blocks(out.sink, encoder.get());
    CopyPageAsRgb(reader, blocks, page, report, copied);
    return copied;
  }
  const BlockData data =
      BlockDataFor(*transfer, mode, reader, big_endian_output, compression);
  std::optional<PageBlocks> blocks = PageBlocks::Prepare(
      reader, data, ShownSizesFor(*transfer, data), page, report, work);
  if (!blocks) return copied;
  copied.blocks = blocks->count();
  std::unique_ptr<ScratchWriter> encoder;
  if (data == BlockData::kDecoded) {
    encoder = OpenEncoder(out, copied.tiled, page, report);
    if (!encoder) return copied;
  }
  const bool lossless_codec = *transfer == Transfer::kLosslessCodec;
  if (lossless_codec) {
    TellRewritten(page, report, compression, "under LZW");
    copied.reencoding.entries = {
        NumbersEntry(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_LZW})};
    copied.reencoding.dropped.assign(kCodecTags.begin(), kCodecTags.end());
  }
  if (encoder)
    SetUpEncoder(reader, encoder->get(),
                 lossless_codec ? COMPRESSION_LZW : compression);
  // Compressed bytes stand in for a block that cannot be decoded where
  // they mean the same in the output.
  const bool compressed_fits =
      !lossless_codec && SameSampleBytes(reader, big_endian_output);
  BlockOut block_out(out.sink, encoder.get());
  copied.outcome =
      blocks->CopyTo(block_out, compressed_fits, page, report, work)
          ? PageOutcome::kWhole
          : PageOutcome::kDamaged;
  return copied;
}

bool BigEndianMode(const std::string& write_mode) {
  return write_mode.find('b') != std::string::npos;
}
