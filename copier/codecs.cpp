#include "codecs.h"

#include <array>

namespace {

struct CodecEntry {
  uint16_t compression;
  CodecChoice choice;
};

// Each entry was measured on libtiff 4.5 by writing a page with settings
// other than the encoder's defaults, decoding it and encoding it again.
constexpr std::array<CodecEntry, 21> kCodecs = {{
    // Nothing to choose, or every choice is a field of the page (fax
    // options, predictor): encoding again gives the same bytes.
    {COMPRESSION_NONE, {Transfer::kReencode, true}},
    {COMPRESSION_CCITTRLE, {Transfer::kReencode, true}},
    {COMPRESSION_CCITTFAX3, {Transfer::kReencode, true}},
    {COMPRESSION_CCITTFAX4, {Transfer::kReencode, true}},
    {COMPRESSION_LZW, {Transfer::kReencode, true}},
    {COMPRESSION_PACKBITS, {Transfer::kReencode, true}},
    // libtiff writes these word-aligned runs in a form it then reads back
    // with other pixels.
    {COMPRESSION_CCITTRLEW, {Transfer::kCheckedCompressed, false}},
    // Lossless, but the level or preset is the encoder's setting, not a
    // field: encoding again under the default level changes the size.
    {COMPRESSION_DEFLATE, {Transfer::kCheckedCompressed, true}},
    {COMPRESSION_ADOBE_DEFLATE, {Transfer::kCheckedCompressed, true}},
    {COMPRESSION_LZMA, {Transfer::kCheckedCompressed, true}},
    {COMPRESSION_ZSTD, {Transfer::kCheckedCompressed, true}},
    // The coder's options are libjbig's own, not fields of the page.
    {COMPRESSION_JBIG, {Transfer::kCheckedCompressed, true}},
    // Decoded into 8 or 16 bits and encoded again, gray pages lose almost
    // every sample (an 8-bit ramp comes back as 255s); RGB survives.
    {COMPRESSION_PIXARLOG, {Transfer::kCheckedCompressed, false}},
    // The error bound of a lossy page is not stored: encoding again writes
    // it losslessly, twice the size.
    {COMPRESSION_LERC, {Transfer::kCheckedCompressed, false}},
    // Decoded to floats and encoded again, half the values change.
    {COMPRESSION_SGILOG, {Transfer::kCheckedCompressed, false}},
    {COMPRESSION_SGILOG24, {Transfer::kCheckedCompressed, false}},
    // Lossy, with the quality an encoder setting: every generation loses
    // more. Not decoded at all, which keeps joining JPEG pages fast.
    {COMPRESSION_JPEG, {Transfer::kCompressed, false}},
    {COMPRESSION_WEBP, {Transfer::kCompressed, false}},
    // libtiff decodes these but cannot write them.
    {COMPRESSION_OJPEG, {Transfer::kRgb, true}},
    {COMPRESSION_NEXT, {Transfer::kLosslessCodec, true}},
    {COMPRESSION_THUNDERSCAN, {Transfer::kLosslessCodec, true}},
}};

}  // namespace

CodecChoice ChooseCodecTransfer(uint16_t compression) {
  // A codec this libtiff lacks cannot be decoded, but its blocks can still
  // be carried as they are.
  if (!TIFFIsCODECConfigured(compression))
    return {Transfer::kCompressed, false};
  for (const CodecEntry& entry : kCodecs) {
    if (entry.compression == compression) return entry.choice;
  }
  // A codec this table does not know was never measured: its bytes are
  // safest as they are.
  return {Transfer::kCheckedCompressed, false};
}
