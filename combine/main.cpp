#include "combine.h"
#include "program.h"

namespace {

constexpr char kHelp[] =
    "Please specify two files or list of files to combine\n"
    "folioknit first_file.tif second_file.tif output.tif\n"
    "folioknit /L file_list output.tif\n"
    "\n"
    "Joins every page of the input files, in order, into one output file.\n"
    "A list file names one input per line. /RAW, anywhere, copies the\n"
    "compressed data unchanged: faster, with the same pages.\n";

}  // namespace

int main(int argc, char** argv) {
  return RunProgram(argc, argv, ProgramInfo{"folioknit", kHelp}, RunCombine);
}
