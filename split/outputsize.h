// Choosing BigTIFF for foliosnip's outputs before any page is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How many times the list names its most often listed page (at least 1).
// An output can be no larger than the input read that many times over.
uint64_t MostRepeats(const std::vector<int32_t>& pages, size_t page_count);

// True when an output made of the input read `passes` times over may come
// near the classic 4 GiB limit.
bool MayOutgrowClassic(uint64_t input_size, uint64_t passes);

// True when the outputs of this input must be BigTIFF: the input is one,
// or passes over it may outgrow a classic file.
bool OutputNeedsBigTiff(const std::string& input_name, uint64_t passes);
