/*
 * Refuses output names that are too long or that lead to the input file, telling the user why, and
 * otherwise creates the output in the input's byte order.
 */
#include "outputfile.h"

#include "bigtiff.h"
#include "outputnames.h"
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
  // Checked before creating, since creating the output under the input's name would empty the
  // input.
  if (SameExistingFile(name, input.name)) {
    ShowMessage(console.messages,
                "Output file %s is the input file %s; nothing was written to "
                "it",
                name.c_str(), input.name.c_str());
    return OutputPages();
  }
  // The byte order is read from the open input, so a big-endian input gives a big-endian output.
  return OutputPages::Create(name,
                             WriteMode(big, TIFFIsBigEndian(input.reader)),
                             console, input.copy_mode);
}
