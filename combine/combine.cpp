#include "combine.h"

#include <strings.h>

#include <optional>

#include "bigtiff.h"
#include "listfile.h"
#include "outputpages.h"
#include "samefile.h"
#include "tifffile.h"

namespace {

constexpr const char* kUsage =
    "Please specify two files or list of files to combine\n"
    "folioknit first_file.tif second_file.tif output.tif\n"
    "folioknit /L file_list output.tif";

enum class Status {
  kDone,
  kDamaged,  // something was lost and told; later inputs are still joined
  kStopped,  // the run cannot go on: no later input is tried
};

Status Worse(Status a, Status b) { return a > b ? a : b; }

// "/RAW" may stand anywhere; the rest must then be a usable command line.
std::vector<std::string> WithoutRawOption(const std::vector<std::string>& args,
                                          CopyMode& mode) {
  std::vector<std::string> rest;
  for (const std::string& arg : args) {
    if (strcasecmp(arg.c_str(), "/RAW") == 0) {
      mode = CopyMode::kRaw;
    } else {
      rest.push_back(arg);
    }
  }
  return rest;
}

bool IsListForm(const std::vector<std::string>& args) {
  return strcasecmp(args[0].c_str(), "/L") == 0;
}

std::optional<std::vector<std::string>> InputNames(
    const std::vector<std::string>& args, const Console& console) {
  if (!IsListForm(args)) return {{args[0], args[1]}};
  auto names = ReadListFile(args[1]);
  if (!names) {
    ShowMessage(console.messages, "Could not open list file %s\n",
                args[1].c_str());
    return std::nullopt;
  }
  if (names->empty()) {
    ShowMessage(console.messages, "List file %s names no input file",
                args[1].c_str());
    return std::nullopt;
  }
  return names;
}

bool OutputIsAnInput(const std::string& output,
                     const std::vector<std::string>& inputs,
                     const Console& console) {
  for (const std::string& input : inputs) {
    if (SameExistingFile(output, input)) {
      ShowMessage(console.messages,
                  "Output file %s is also an input file (%s); nothing was "
                  "written",
                  output.c_str(), input.c_str());
      return true;
    }
  }
  return false;
}

bool NeedsBigTiff(const std::vector<std::string>& inputs) {
  OutputSizeEstimate estimate;
  for (const std::string& input : inputs)
    estimate.Add(FileSizeOf(input), IsBigTiffFile(input));
  return estimate.NeedsBigTiff();
}

// The pages of all inputs, for the status line on a terminal; an input
// that cannot be read counts none.
uint64_t CountPages(const std::vector<std::string>& inputs) {
  uint64_t pages = 0;
  for (const std::string& name : inputs) {
    TiffFile input = TiffFile::OpenInput(name);
    if (input) pages += TIFFNumberOfDirectories(input.get());
  }
  return pages;
}

// Appends every page of the open input.
Status AppendPages(TiffFile& input, const std::string& name,
                   OutputPages& output, const Console& console) {
  TIFF* reader = input.get();
  Status status = Status::kDone;
  for (uint64_t page = 1;; ++page) {
    if (page > 1 && !TIFFReadDirectory(reader)) {
      ShowMessage(console.messages,
                  "Could not read page %llu of input file %s; the pages "
                  "before it were kept",
                  static_cast<unsigned long long>(page), name.c_str());
      return Status::kStopped;
    }
    const PageAdded added = output.Add(reader, PageLabel{name, page});
    if (added == PageAdded::kStopped) return Status::kStopped;
    if (added != PageAdded::kWhole) status = Status::kDamaged;
    if (TIFFLastDirectory(reader)) return status;
  }
}

Status AppendInput(const std::string& name, OutputPages& output,
                   const Console& console) {
  TiffFile input = TiffFile::OpenInput(name);
  if (!input) {
    ShowMessage(console.messages, "Could not read input file %s", name.c_str());
    return Status::kStopped;
  }
  const Status status = AppendPages(input, name, output, console);
  // A failure told above already accounts for the input's errors.
  if (!input.Close() && status == Status::kDone) {
    ShowMessage(console.messages,
                "Input file %s is damaged: see the errors above", name.c_str());
    return Status::kDamaged;
  }
  return status;
}

}  // namespace

int RunCombine(const std::vector<std::string>& all_args,
               const Console& console) {
  CopyMode mode = CopyMode::kReencode;
  const std::vector<std::string> args = WithoutRawOption(all_args, mode);
  if (args.size() != 3) {
    ShowMessage(console.messages, "%s", kUsage);
    return 2;
  }
  const std::optional<std::vector<std::string>> inputs =
      InputNames(args, console);
  if (!inputs) return 1;
  const std::string& output_name = args[2];
  if (OutputIsAnInput(output_name, *inputs, console)) return 1;
  if (IsListForm(args) && SameExistingFile(output_name, args[1])) {
    ShowMessage(console.messages,
                "Output file %s is the list file; nothing was written",
                output_name.c_str());
    return 1;
  }

  OutputPages output = OutputPages::Create(
      output_name, WriteMode(NeedsBigTiff(*inputs)), console, mode);
  if (!output.Ok()) return 1;
  if (console.status != nullptr && console.status->Active())
    console.status->SetTotal(CountPages(*inputs));
  Status status = Status::kDone;
  for (size_t i = 0; i < inputs->size() && status != Status::kStopped; ++i)
    status = Worse(status, AppendInput((*inputs)[i], output, console));
  if (output.Finish() != OutputEnd::kWritten) status = Status::kStopped;
  return status == Status::kDone ? 0 : 1;
}
