#include "ownednames.h"

#include <tiffio.h>

std::string Capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

namespace {

constexpr uint16_t kGlobalParametersIfd = 400;

std::string PointedName(uint16_t tag, uint64_t index) {
  switch (tag) {
    case TIFFTAG_SUBIFD:
      return "sub-image " + std::to_string(index + 1);
    case TIFFTAG_EXIFIFD:
      return "the EXIF directory";
    case TIFFTAG_GPSIFD:
      return "the GPS directory";
    case TIFFTAG_INTEROPERABILITYIFD:
      return "the interoperability directory";
    case kGlobalParametersIfd:
      return "the global parameters directory";
    default: {
      std::string name = "the directory of tag " + std::to_string(tag);
      if (index > 0) name += " (value " + std::to_string(index + 1) + ")";
      return name;
    }
  }
}

std::string OfPage(const PageLabel& page) { return "page " + PageOfFile(page); }

}  // namespace

std::string OwnedName(const OwnedGraph& graph, int32_t directory) {
  const OwnedDirectory& d = graph.directories[directory];
  if (d.via_tag == 0) {
    // A chained directory is named by the head of its chain.
    int32_t head = directory;
    while (graph.directories[head].via_tag == 0 &&
           graph.directories[head].parent != kNoDirectory)
      head = graph.directories[head].parent;
    return "directory " + std::to_string(d.via_index + 1) +
           " in the chain of " + OwnedName(graph, head);
  }
  std::string name = PointedName(d.via_tag, d.via_index);
  if (d.parent != kNoDirectory) name += " of " + OwnedName(graph, d.parent);
  return name;
}

std::string OwnedNameOfPage(const OwnedGraph& graph, int32_t directory,
                            const PageLabel& page) {
  return OwnedName(graph, directory) + " of " + OfPage(page);
}

std::string ProblemPlace(const OwnedGraph& graph, const OwnedProblem& problem,
                         const PageLabel& page) {
  const std::string holder =
      problem.from == kNoDirectory
          ? OfPage(page)
          : OwnedName(graph, problem.from) + " of " + OfPage(page);
  if (problem.tag == 0) return "The chain behind " + holder;
  std::string place = problem.entry ? "Entry " : "Tag ";
  return place + std::to_string(problem.tag) + " of " + holder;
}
