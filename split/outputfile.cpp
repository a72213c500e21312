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

StagedOutput CreateOutput(const std::string& name, const SplitInput& input,
                          bool big, const Console& console) {
  if (!NameFits(name, console)) return StagedOutput();
  if (SameExistingFile(name, input.name)) {
    ShowMessage(console.messages,
                "Output file %s is the input file %s; nothing was written to "
                "it",
                name.c_str(), input.name.c_str());
    return StagedOutput();
  }
  StagedOutput output = StagedOutput::Create(name, WriteMode(big));
  if (!output)
    ShowMessage(console.messages, "Could not open output file %s",
                name.c_str());
  return output;
}

bool FinishOutput(StagedOutput& output, const std::string& name,
                  const Console& console) {
  if (output.Commit()) return true;
  ShowMessage(console.messages, "Could not write output file %s whole",
              name.c_str());
  return false;
}
