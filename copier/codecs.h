// How a page's image data travels to the writer, decided by its codec.
#pragma once

#include <tiffio.h>

// How a page's image data can travel to the writer without loss.
enum class Transfer {
  // Decode, then encode again under the same codec: the page's fields
  // decide every choice the encoder makes, so the pixels come out the same.
  kReencode,
  // Decode every block to find damage, then write its compressed bytes
  // unchanged: encoding again would change the pixels or choices that the
  // page's fields do not record (a level, an error bound).
  kCheckedCompressed,
  // Copy the compressed bytes without decoding them.
  kCompressed,
  kLosslessCodec,  // libtiff cannot write the codec: decode, write under LZW
  kRgb,            // as above, but only the RGBA interface decodes it whole
};

struct CodecChoice {
  Transfer transfer;
  // Where compressed bytes cannot travel (wide samples into a file of the
  // other byte order): true when encoding again still gives the same pixels.
  bool reencode_keeps_pixels;
};

CodecChoice ChooseCodecTransfer(uint16_t compression);
