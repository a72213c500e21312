#include "exactrationals.h"

#include <algorithm>
#include <cmath>

#include "rawdirectory.h"

namespace {

bool HasFractions(const RawEntry& entry) {
  return (entry.type == TIFF_RATIONAL || entry.type == TIFF_SRATIONAL) &&
         entry.count > 0;
}

bool IsRational(const RawEntry& entry) {
  return HasFractions(entry) && entry.count <= kMostStoredFractions;
}

// libtiff writes a whole number back as that number over 1 (a test holds
// it to that), so such entries, the resolution of most scans among them,
// need not be read back from the output.
bool IsWhole(const RawEntry& entry, const std::vector<uint32_t>& words) {
  constexpr int64_t kExactInFloat = int64_t{1} << 24;
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    const int64_t numerator = entry.type == TIFF_SRATIONAL
                                  ? static_cast<int32_t>(words[i])
                                  : int64_t{words[i]};
    if (words[i + 1] != 1 || numerator > kExactInFloat ||
        numerator < -kExactInFloat)
      return false;
  }
  return true;
}

// IsWhole for an entry of any size, read a slice at a time; false when
// it cannot be read.
bool AllWhole(const RawFile& file, const RawEntry& entry) {
  constexpr uint64_t kSlice = 512;
  std::vector<uint32_t> words;
  for (uint64_t done = 0; done < entry.count; done += kSlice) {
    words.resize(2 * std::min(kSlice, entry.count - done));
    if (!file.ReadWords(entry.value_at + 8 * done, words) ||
        !IsWhole(entry, words))
      return false;
  }
  return true;
}

double ValueOf(uint16_t type, uint32_t numerator, uint32_t denominator) {
  if (type == TIFF_SRATIONAL)
    return static_cast<double>(static_cast<int32_t>(numerator)) /
           static_cast<int32_t>(denominator);
  return static_cast<double>(numerator) / denominator;
}

// libtiff keeps the number in single precision on its way through; a
// value further off than that was changed on purpose, and stays.
bool AboutTheSame(uint16_t type, const std::vector<uint32_t>& stored,
                  const std::vector<uint32_t>& written) {
  for (size_t i = 0; i + 1 < stored.size(); i += 2) {
    if (stored[i + 1] == 0 || written[i + 1] == 0) return false;
    const double a = ValueOf(type, stored[i], stored[i + 1]);
    const double b = ValueOf(type, written[i], written[i + 1]);
    if (std::fabs(a - b) > 1e-6 * std::fmax(std::fabs(a), std::fabs(b)))
      return false;
  }
  return true;
}

}  // namespace

StoredFractions StoredFractions::Read(TIFF* reader, uint64_t offset) {
  const RawFile file(reader);
  const std::optional<RawDirectory> directory = file.ReadDirectory(offset);
  if (!directory) return StoredFractions();
  return Of(file, *directory);
}

StoredFractions StoredFractions::Of(const RawFile& file,
                                    const RawDirectory& directory) {
  StoredFractions stored;
  uint64_t kept_fractions = 0;
  for (const RawEntry& entry : directory.entries) {
    if (!HasFractions(entry)) continue;
    if (entry.count > kMostStoredFractions - kept_fractions) {
      if (!AllWhole(file, entry)) stored.unkept_.push_back(entry.tag);
      continue;
    }
    Entry kept{entry.tag, entry.type, std::vector<uint32_t>(2 * entry.count)};
    if (file.ReadWords(entry.value_at, kept.words) &&
        !IsWhole(entry, kept.words)) {
      kept_fractions += entry.count;
      stored.entries_.push_back(std::move(kept));
    }
  }
  return stored;
}

bool StoredFractions::PutBack(TIFF* writer, uint64_t offset) const {
  if (entries_.empty()) return true;
  const RawFile file(writer);
  const std::optional<RawDirectory> directory = file.ReadDirectory(offset);
  if (!directory) return false;
  for (const RawEntry& entry : directory->entries) {
    if (!IsRational(entry)) continue;
    for (const Entry& stored : entries_) {
      if (stored.tag != entry.tag || stored.type != entry.type ||
          stored.words.size() != 2 * entry.count)
        continue;
      std::vector<uint32_t> written(stored.words.size());
      if (!file.ReadWords(entry.value_at, written)) return false;
      if (written == stored.words ||
          !AboutTheSame(entry.type, stored.words, written))
        break;
      if (!file.WriteWords(entry.value_at, stored.words)) return false;
      break;
    }
  }
  return true;
}
