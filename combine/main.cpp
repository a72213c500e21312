/*
 * Starts folioknit. It packs the program's name and usage text into ProgramInfo and passes them,
 * with RunCombine, to RunProgram, whose result becomes the exit status.
 */
#include "combine.h"
#include "program.h"

namespace {

// The usage text: both command forms, examples, the /RAW option and the exit statuses 0, 1 and 2.
constexpr char kHelp[] =
    "usage: folioknit [/RAW] first.tif second.tif output.tif\n"
    "       folioknit [/RAW] /L list-file output.tif\n"
    "\n"
    "Joins every page of the input files, in order, into one output file:\n"
    "those of first.tif, then those of second.tif, or those of every file\n"
    "the list file names, one name per line; a list file of - is read from\n"
    "standard input.\n"
    "  folioknit front.tif back.tif both.tif\n"
    "  folioknit /L list.txt book.tif\n"
    "  ls -v pages/*.tif | folioknit /L - book.tif\n"
    "\n"
    "Options may be written in any letter case. /RAW, anywhere, copies the\n"
    "compressed data unchanged: faster, with the same pages.\n"
    "Exit status: 0 done, 1 failure, 2 unusable command line.\n";

}  // namespace

int main(int argc, char** argv) {
  return RunProgram(argc, argv, ProgramInfo{"folioknit", kHelp}, RunCombine);
}
