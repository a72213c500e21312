// TIFF files put together byte by byte, for layouts libtiff does not write:
// sub-images with sub-images of their own, pointers inside EXIF and GPS
// directories, private directories, maker notes, and damage. Classic or
// BigTIFF, in either byte order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TiffBuilder {
 public:
  TiffBuilder(bool big_tiff, bool big_endian)
      : big_(big_tiff), big_endian_(big_endian) {}

  // A new, empty directory; returns its number.
  int Directory();

  // An entry of numbers, stored in `type` (BYTE to LONG8, RATIONAL words
  // as pairs of numbers).
  void Numbers(int directory, uint16_t tag, uint16_t type,
               std::vector<uint64_t> numbers);
  // An entry of bytes as they are: ASCII, UNDEFINED, BYTE.
  void Bytes(int directory, uint16_t tag, uint16_t type, std::string bytes);
  // An entry of offsets of other directories (-1 for an offset of 0).
  void Pointers(int directory, uint16_t tag, uint16_t type,
                std::vector<int> targets);
  // An entry whose single offset is `offset`, wherever that leads.
  void RawOffset(int directory, uint16_t tag, uint16_t type, uint64_t offset);
  // Chains `next` behind `directory`.
  void Chain(int directory, int next) { directories_[directory].next = next; }

  // Makes the directory an 8-bit gray image of one uncompressed strip,
  // its pixels drawn from `seed`.
  void Image(int directory, uint32_t width, uint32_t height, uint8_t seed);

  // Makes the directory the same image as `image`, made by Image, with its
  // strip pointing at that image's pixels: the data is stored once.
  void SharedImage(int directory, int image);

  // A maker note (tag 37500, UNDEFINED) that is a directory of ASCII
  // entries whose texts lie behind it, addressed from the start of the
  // file (`from_file`) or from the start of the note; in the file's byte
  // order, or in the other (`other_order`).
  void MakerNote(int directory, bool from_file,
                 std::vector<std::pair<uint16_t, std::string>> texts,
                 bool other_order = false);

  // Lays everything out and writes the file: `pages` in the main chain.
  void Write(const std::string& path, const std::vector<int>& pages);

  // Where the maker note ended up in the last file written, and its size.
  uint64_t maker_note_at() const { return note_at_; }

 private:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint64_t count;
    std::string value;         // in the file's byte order
    std::vector<int> targets;  // a pointer entry: its directories
    std::vector<std::pair<uint16_t, std::string>> note;  // a maker note
    bool note_from_file = false;
    bool note_other_order = false;  // the note's directory not in the file's
    uint64_t value_at = 0;          // laid out
  };
  struct Dir {
    std::vector<Entry> entries;
    int next = -1;
    std::string pixels;
    uint64_t pixels_at = 0;
    int pixels_of = -1;  // the directory whose pixels its strip shows
    uint64_t at = 0;
  };

  std::string Encode(uint64_t number, size_t size) const;
  static std::string EncodeIn(uint64_t number, size_t size, bool big_endian);
  std::string NoteBytes(const Entry& entry, uint64_t at) const;
  uint64_t SizeOf(const Dir& dir) const;

  bool big_;
  bool big_endian_;
  std::vector<Dir> directories_;
  uint64_t note_at_ = 0;
};
