#include "combine.h"

#include <strings.h>

#include <optional>

#include "bigtiff.h"
#include "listfile.h"
#include "samefile.h"
#include "staged.h"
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

struct Output {
  StagedOutput file;
  const std::string& name;
  CopyMode mode;
  uint64_t pages = 0;
  bool page_pending = false;  // a copied page not yet finished
};

// Finishes the page in the writer, if one was copied, so that the next one
// starts empty; a page that was left out leaves nothing to finish.
bool FinishPendingPage(Output& output, const Console& console) {
  if (!output.page_pending) return true;
  output.page_pending = false;
  if (TIFFWriteDirectory(output.file.get())) return true;
  ShowMessage(console.messages, "Could not write page %llu to output file %s",
              static_cast<unsigned long long>(output.pages),
              output.name.c_str());
  return false;
}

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
  uint64_t total = 0;
  for (const std::string& input : inputs) {
    if (IsBigTiffFile(input)) return true;
    total += FileSizeOf(input);
  }
  return total >= kBigTiffThreshold;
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
Status AppendPages(TiffFile& input, const std::string& name, Output& output,
                   const Console& console) {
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
    if (!FinishPendingPage(output, console)) return Status::kStopped;
    const PageCopy copied = CopyPage(
        reader, output.file.get(), PageLabel{name, page}, console, output.mode);
    if (copied != PageCopy::kWhole) status = Status::kDamaged;
    if (copied != PageCopy::kNotWritten) {
      output.page_pending = true;
      ++output.pages;
    }
    if (TIFFLastDirectory(reader)) return status;
  }
}

Status AppendInput(const std::string& name, Output& output,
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

Status FinishOutput(Output& output, const Console& console) {
  if (output.pages == 0) {
    // A file without pages is no TIFF any reader accepts.
    output.file.Discard();
    return Status::kStopped;
  }
  if (!output.file.Commit()) {
    ShowMessage(console.messages, "Could not write output file %s whole",
                output.name.c_str());
    return Status::kStopped;
  }
  return Status::kDone;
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

  Output output{
      StagedOutput::Create(output_name, WriteMode(NeedsBigTiff(*inputs))),
      output_name, mode};
  if (!output.file) {
    ShowMessage(console.messages, "Could not open output file %s",
                output_name.c_str());
    return 1;
  }
  if (console.status != nullptr && console.status->Active())
    console.status->SetTotal(CountPages(*inputs));
  Status status = Status::kDone;
  for (size_t i = 0; i < inputs->size() && status != Status::kStopped; ++i)
    status = Worse(status, AppendInput((*inputs)[i], output, console));
  status = Worse(status, FinishOutput(output, console));
  return status == Status::kDone ? 0 : 1;
}
