#include "outputfile.h"

#include "bigtiff.h"
#include "outputnames.h"
#include "pagebound.h"
#include "samefile.h"

bool NameFits(const std::string& name, const Console& console) {
  if (name.size() <= kMaxNameLength) return true;
  ShowMessage(console.messages,
              "Output file name %s is longer than %zu characters", name.c_str(),
              kMaxNameLength);
  return false;
}

OutputPages CreateOutput(const std::string& name, const SplitInput& input,
                         bool big, const Console& console) {
  if (!NameFits(name, console)) return OutputPages();
  if (SameExistingFile(name, input.name)) {
    ShowMessage(console.messages,
                "Output file %s is the input file %s; nothing was written to "
                "it",
                name.c_str(), input.name.c_str());
    return OutputPages();
  }
  return OutputPages::Create(name,
                             WriteMode(big, TIFFIsBigEndian(input.reader)),
                             console, input.copy_mode);
}

std::optional<bool> NextPagesNeedBigTiff(const SplitInput& input,
                                         uint64_t pages,
                                         const Console& console) {
  OutputSizeEstimate estimate;
  estimate.Add(FileSizeOf(input.name));
  if (!estimate.WorthLookingAtPages()) return false;
  uint64_t bound = 0;
  if (!PagesBytesBound(input.reader, pages, bound)) {
    ShowMessage(console.messages,
                "Could not go back to the page of input file %s that was "
                "to be copied next, after measuring the pages after it",
                input.name.c_str());
    return std::nullopt;
  }
  estimate = OutputSizeEstimate();
  estimate.Add(bound);
  return estimate.NeedsBigTiff();
}
