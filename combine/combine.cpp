#include "combine.h"

#include <strings.h>

#include <optional>

#include "bigtiff.h"
#include "inputscan.h"
#include "listscan.h"
#include "listsource.h"
#include "message.h"
#include "namehint.h"
#include "outputpages.h"
#include "pagecursor.h"
#include "reason.h"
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

bool ScanInputs(const std::vector<std::string>& args, const ListSource* list,
                InputScan& scan, std::optional<ListReadError>& read_error,
                const Console& console) {
  if (list != nullptr) return ScanList(*list, scan, read_error, console);
  return scan.Add(InputName{args[0]}) && scan.Add(InputName{args[1]});
}

// Appends every page of the open input.
Status AppendPages(TiffFile& input, const std::string& name,
                   OutputPages& output, const Console& console) {
  TIFF* reader = input.get();
  PageCursor pages(reader);
  Status status = Status::kDone;
  for (uint64_t page = 1;; ++page) {
    const PageAdded added = page > 1 && !pages.Next()
                                ? PageAdded::kUnreadable
                                : output.Add(InputPage{reader,
                                                       pages.offset(),
                                                       PageLabel{name, page},
                                                       pages.directory(),
                                                       {}});
    if (added == PageAdded::kUnreadable) {
      ShowMessage(console.messages,
                  "Could not read page %llu of input file %s%s; the pages "
                  "before it were kept",
                  static_cast<unsigned long long>(page), name.c_str(),
                  Reason(pages.TakeReadError()).c_str());
      return Status::kStopped;
    }
    if (added == PageAdded::kStopped) return Status::kStopped;
    if (added != PageAdded::kWhole) status = Status::kDamaged;
    if (pages.Last()) return status;
  }
}

Status AppendInput(const InputName& named, const ListSource* list,
                   OutputPages& output, const Console& console) {
  const std::string& name = named.path;
  TiffFile input = TiffFile::OpenInput(name);
  if (!input) {
    ShowMessage(console.messages, "Could not read input file %s%s%s",
                name.c_str(), input.WhyNotOpened().c_str(),
                InputNotes(name, named.line, list, input.error()).c_str());
    return Status::kStopped;
  }
  const Status status = AppendPages(input, name, output, console);
  // A failure told above already accounts for the input's errors.
  if (!input.Close() && status == Status::kDone) {
    TellDamaged(console.messages, name, input.FirstErrorIn());
    return Status::kDamaged;
  }
  return status;
}

// After a failure that ended the join early, the output still holds the
// pages before it; it replaced any earlier file of its name.
void TellPagesKept(const std::string& name, const OutputPages& output,
                   const Console& console) {
  ShowMessage(console.messages,
              "Output file %s was written with the %llu %s before the failure",
              name.c_str(), static_cast<unsigned long long>(output.pages()),
              output.pages() == 1 ? "page" : "pages");
}

}  // namespace

int RunCombine(const std::vector<std::string>& all_args,
               const Console& console) {
  CopyMode mode = CopyMode::kReencode;
  const std::vector<std::string> args = WithoutRawOption(all_args, mode);
  if (!args.empty())
    TellOptionLookAlike(console.messages, args[0], "/L and /RAW");
  if (args.size() != 3) {
    ShowMessage(console.messages, "%s", kUsage);
    return 2;
  }
  const std::string& output_name = args[2];
  std::optional<ListSource> list_source;
  if (IsListForm(args)) list_source.emplace(args[1]);
  const ListSource* list = list_source ? &*list_source : nullptr;
  if (list != nullptr && SameExistingFile(output_name, list->Path())) {
    ShowMessage(console.messages, "Output file %s is %s; nothing was written",
                output_name.c_str(),
                list->standard_input() ? "the list on standard input"
                                       : "the list file");
    return 1;
  }
  // Each input's directories are walked once, as the file stores them,
  // before anything is written: for the output's kind, and for the page
  // count that the status line and pages that carry a page number need.
  InputScan scan(output_name, list, console);
  std::optional<ListReadError> read_error;
  if (!ScanInputs(args, list, scan, read_error, console)) return 1;
  const bool big = scan.NeedsBigTiff();
  int error = 0;
  if (!scan.names().Rewind(error)) {
    ShowMessage(console.messages,
                "Could not read the input names back from their temporary "
                "file%s; nothing was written",
                Reason(error).c_str());
    return 1;
  }
  // The output takes the first input's byte order.
  OutputPages output = OutputPages::Create(
      output_name, WriteMode(big, scan.first_big_endian()), console, mode);
  if (!output.Ok()) return 1;
  if (console.status != nullptr) console.status->SetTotal(scan.pages());
  output.SetPlannedPages([&scan] { return scan.pages(); });
  Status status = Status::kDone;
  InputName name;
  while (status != Status::kStopped && scan.names().Next(name))
    status = Worse(status, AppendInput(name, list, output, console));
  if (status != Status::kStopped && read_error) {
    TellListReadError(*list, *read_error, "", console);
    status = Status::kStopped;
  }
  const OutputEnd end = output.Finish();
  if (end != OutputEnd::kWritten) return 1;
  if (status == Status::kStopped) TellPagesKept(output_name, output, console);
  return status == Status::kDone ? 0 : 1;
}
