#include "pagecopy.h"

#include <array>

#include "blocks.h"
#include "directoryfit.h"
#include "fields.h"
#include "metadatadirs.h"
#include "rgbapage.h"

namespace {

// How a page's image data can travel to the writer without loss.
enum class Transfer {
  kReencode,       // decode, then encode again under the same codec
  kCompressed,     // copy the compressed blocks: decoding again would lose
  kLosslessCodec,  // libtiff cannot write the codec: decode, write under LZW
  kRgb,            // as above, but only the RGBA interface decodes it whole
};

Transfer ChooseTransfer(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_JPEG:
    case COMPRESSION_WEBP:
      return Transfer::kCompressed;
    case COMPRESSION_OJPEG:
      return Transfer::kRgb;
    case COMPRESSION_NEXT:
    case COMPRESSION_THUNDERSCAN:
      return Transfer::kLosslessCodec;
    default:
      // A codec this libtiff lacks cannot be decoded, but its blocks can
      // still be carried as they are.
      return TIFFIsCODECConfigured(compression) ? Transfer::kReencode
                                                : Transfer::kCompressed;
  }
}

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

Transfer ChooseTransfer(TIFF* reader, const PageLabel& page,
                        const Report& report, uint16_t compression) {
  const Transfer transfer = ChooseTransfer(compression);
  if (transfer != Transfer::kReencode || PredictorUsable(reader))
    return transfer;
  ShowMessage(report.messages,
              "Page %s has a predictor that its samples cannot use; "
              "its compressed data were copied unchanged",
              PageOfFile(page).c_str());
  return Transfer::kCompressed;
}

// "/RAW" copies in place of decoding, and then prints the lines that
// decoding would have printed.
bool RawInPlaceOfDecoding(Transfer transfer, CopyMode mode, TIFF* reader,
                          TIFF* writer) {
  return transfer == Transfer::kReencode && mode == CopyMode::kRaw &&
         SameSampleBytes(reader, writer) && !UncompressedBlocksCutShort(reader);
}

PageOutcome CopyPageData(TIFF* reader, TIFF* writer, const PageLabel& page,
                         const Report& report, CopyMode mode) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(reader, TIFFTAG_COMPRESSION, &compression);
  const Transfer transfer = ChooseTransfer(reader, page, report, compression);
  if (transfer == Transfer::kRgb) {
    TellRewritten(page, report, compression, "as RGB under LZW");
    return CopyPageAsRgb(reader, writer, page, report);
  }
  const bool raw = RawInPlaceOfDecoding(transfer, mode, reader, writer);
  std::optional<PageBlocks> blocks = PageBlocks::Prepare(
      reader,
      raw || transfer == Transfer::kCompressed ? BlockData::kCompressed
                                               : BlockData::kDecoded,
      raw ? ShownSizes::kDecoded : ShownSizes::kMoved, page, report);
  if (!blocks) return PageOutcome::kNotWritten;
  if (transfer == Transfer::kLosslessCodec) {
    TellRewritten(page, report, compression, "under LZW");
    CopyFields(reader, writer, kCodecTags);
    TIFFSetField(writer, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  } else {
    CopyFields(reader, writer);
  }
  SetPlanarDefault(reader, writer);
  return blocks->CopyTo(writer, page, report) ? PageOutcome::kWhole
                                              : PageOutcome::kDamaged;
}

}  // namespace

PageOutcome CopyPage(TIFF* reader, TIFF* writer, const PageLabel& page,
                     const Report& report, CopyMode mode) {
  // libtiff reads a directory cut short with warnings at most.
  const bool fits = DirectoryFitsFile(reader);
  if (!fits) {
    ShowMessage(report.messages,
                "The directory of page %s reaches past the end of the "
                "file; some of its fields, or the pages after it, may be lost",
                PageOfFile(page).c_str());
  }
  // The metadata directories go out ahead of the page, which points at them.
  const bool metadata = CopyMetadataDirectories(reader, writer, page, report);
  const bool pointers = TellUncarriedPointers(reader, "", page, report);
  PageOutcome copied = CopyPageData(reader, writer, page, report, mode);
  if (copied == PageOutcome::kNotWritten) {
    DropMetadataPointers(writer);
    return copied;
  }
  const bool whole = fits && pointers && metadata;
  if (!whole && copied == PageOutcome::kWhole) copied = PageOutcome::kDamaged;
  return copied;
}
