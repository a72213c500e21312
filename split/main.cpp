/*
 * Entry point: hands the program name, the help text and RunSplit to RunProgram, which runs the
 * split on the command line and returns its exit status.
 */
#include "program.h"
#include "split.h"

namespace {

// The exit statuses at the end of the help text match what RunSplit returns: 2 when the input or
// output name is missing, 1 on any failure, 0 when everything was done.
constexpr char kHelp[] =
    "usage: foliosnip [/C pages] [/D separator] [/RAW] input.tif output.tif\n"
    "       foliosnip /SR page-list [/RAW] input.tif output.tif\n"
    "\n"
    "Chunk mode writes the input's pages into numbered files of at most\n"
    "/C pages each (default 1): the number goes between the output name's\n"
    "stem and extension, after the /D separator (default none).\n"
    "  foliosnip /C 3 scan.tif part.tif      part1.tif, part2.tif, ...\n"
    "  foliosnip /D _ scan.tif page.tif      page_1.tif, page_2.tif, ...\n"
    "\n"
    "Page-list mode writes the pages that /SR names, in that order, into\n"
    "the output file (.tif is added to a name without an extension).\n"
    "Pages are numbers separated by blanks; \"end\" is the last page and\n"
    "a-b runs from page a to page b, either way. Reading stops at the\n"
    "first thing that is not a number; a list that names no page splits\n"
    "the input as chunk mode does. Both are told on standard error.\n"
    "  foliosnip /SR \"1 3-5 end\" scan.tif some.tif\n"
    "  foliosnip /SR \"end-1\" scan.tif reversed.tif\n"
    "\n"
    "Options may stand anywhere, in any letter case. /RAW copies the\n"
    "compressed data unchanged: faster, with the same pages.\n"
    "Exit status: 0 done, 1 failure, 2 unusable command line.\n";

}  // namespace

int main(int argc, char** argv) {
  return RunProgram(argc, argv, ProgramInfo{"foliosnip", kHelp}, RunSplit);
}
