#include "pagecopy.h"

#include <array>
#include <optional>
#include <string>

#include "blocks.h"
#include "codecs.h"
#include "directoryfit.h"
#include "fields.h"
#include "rgbapage.h"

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

// libtiff will not write a page of several samples without a planar
// configuration, and a page read without one is contiguous.
void SetPlanarDefault(TIFF* reader, TIFF* writer) {
  uint16_t planar = 0;
  if (TIFFGetField(writer, TIFFTAG_PLANARCONFIG, &planar)) return;
  TIFFGetFieldDefaulted(reader, TIFFTAG_PLANARCONFIG, &planar);
  TIFFSetField(writer, TIFFTAG_PLANARCONFIG, planar);
}

constexpr std::array<uint32_t, 7> kCodecTags = {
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
bool SameSampleBytes(TIFF* reader, TIFF* writer) {
  uint16_t bits = 1;
  TIFFGetFieldDefaulted(reader, TIFFTAG_BITSPERSAMPLE, &bits);
  return bits <= 8 || TIFFIsBigEndian(reader) == TIFFIsBigEndian(writer);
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
std::optional<Transfer> ChooseTransfer(TIFF* reader, TIFF* writer,
                                       const PageLabel& page,
                                       const Report& report,
                                       uint16_t compression) {
  const CodecChoice codec = ChooseCodecTransfer(compression);
  Transfer transfer = codec.transfer;
  bool reencode_keeps_pixels = codec.reencode_keeps_pixels;
  bool decodable = TIFFIsCODECConfigured(compression);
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
  if (!compressed || SameSampleBytes(reader, writer)) return transfer;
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
// printed.
BlockData BlockDataFor(Transfer transfer, CopyMode mode, TIFF* reader,
                       TIFF* writer) {
  switch (transfer) {
    case Transfer::kCompressed:
      return BlockData::kCompressed;
    case Transfer::kCheckedCompressed:
      return mode == CopyMode::kRaw ? BlockData::kCompressed
                                    : BlockData::kChecked;
    case Transfer::kReencode:
      return mode == CopyMode::kRaw && SameSampleBytes(reader, writer) &&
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

PageOutcome CopyPageData(TIFF* reader, TIFF* writer, const PageLabel& page,
                         const Report& report, CopyMode mode, BlockWork* work,
                         StoredRuns* runs) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(reader, TIFFTAG_COMPRESSION, &compression);
  const std::optional<Transfer> transfer =
      ChooseTransfer(reader, writer, page, report, compression);
  if (!transfer) return PageOutcome::kNotWritten;
  if (*transfer == Transfer::kRgb) {
    TellRewritten(page, report, compression, "as RGB under LZW");
    return CopyPageAsRgb(reader, writer, page, report);
  }
  const BlockData data = BlockDataFor(*transfer, mode, reader, writer);
  std::optional<PageBlocks> blocks = PageBlocks::Prepare(
      reader, data, ShownSizesFor(*transfer, data), page, report);
  if (!blocks) return PageOutcome::kNotWritten;
  if (*transfer == Transfer::kLosslessCodec) {
    TellRewritten(page, report, compression, "under LZW");
    CopyFields(reader, writer, kCodecTags);
    TIFFSetField(writer, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  } else {
    CopyFields(reader, writer);
  }
  SetPlanarDefault(reader, writer);
  return blocks->CopyTo(writer, page, report, work, runs)
             ? PageOutcome::kWhole
             : PageOutcome::kDamaged;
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

PageOutcome CopyPage(TIFF* reader, TIFF* writer, const PageLabel& page,
                     const Report& report, CopyMode mode, BlockWork* work,
                     StoredRuns* runs) {
  // libtiff reads a directory cut short with warnings at most.
  const bool fits = DirectoryFitsFile(reader);
  if (!fits) {
    ShowMessage(report.messages,
                "The directory of page %s reaches past the end of the "
                "file; some of its fields, or the pages after it, may be lost",
                PageOfFile(page).c_str());
  }
  PageOutcome copied =
      CopyPageData(reader, writer, page, report, mode, work, runs);
  if (!fits && copied == PageOutcome::kWhole) copied = PageOutcome::kDamaged;
  return copied;
}
