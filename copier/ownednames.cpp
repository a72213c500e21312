/*
 * Builds the names messages use for directories a page owns, walking an OwnedGraph from a
 * directory up through its parents. Each step is named after the tag that reached it or its place
 * in a chain, joined innermost first with "of". ProblemPlace and ProblemKind word an OwnedProblem
 * the same way.
 */
#include "ownednames.h"

#include <tiffio.h>

#include <vector>

std::string Capitalised(std::string text) {
  // ASCII only: text starting with anything but a to z comes back unchanged.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

namespace {

constexpr uint16_t kGlobalParametersIfd = 400;
// More levels than this make a name no one can read.
constexpr size_t kLevelsNamed = 4;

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
      // The value number is added only past the first, so a single pointer reads as just its tag.
      if (index > 0) name += " (value " + std::to_string(index + 1) + ")";
      return name;
    }
  }
}

std::string OfPage(const PageLabel& page) { return "page " + PageOfFile(page); }

}  // namespace

std::string OwnedName(const OwnedGraph& graph, int32_t directory) {
  // Innermost first; a chained directory is named by the head of its chain.
  std::vector<std::string> steps;
  int32_t at = directory;
  while (at != kNoDirectory) {
    const OwnedDirectory& d = graph.directories[at];
    // via_tag 0 marks a directory reached through a chain link rather than a pointer tag;
    // via_index is then its zero-based place in the chain.
    if (d.via_tag == 0) {
      steps.push_back("directory " + std::to_string(d.via_index + 1) +
                      " in the chain");
      // Climbs to the chain's head so the walk goes on from how the chain was reached; a chain
      // whose head has no tag ends the name here.
      while (graph.directories[at].via_tag == 0 &&
             graph.directories[at].parent != kNoDirectory)
        at = graph.directories[at].parent;
      if (graph.directories[at].via_tag == 0) break;
      continue;
    }
    steps.push_back(PointedName(d.via_tag, d.via_index));
    at = d.parent;
  }
  // E.g. six steps give "sub-image 1, 4 levels below the EXIF directory".
  if (steps.size() > kLevelsNamed)
    return steps.front() + ", " + std::to_string(steps.size() - 2) +
           " levels below " + steps.back();
  std::string name = steps.front();
  for (size_t i = 1; i < steps.size(); ++i) name += " of " + steps[i];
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
  // Tag 0 marks a problem in a chain rather than in a pointer entry.
  if (problem.tag == 0) return "The chain behind " + holder;
  std::string place = problem.entry ? "Entry " : "Tag ";
  return place + std::to_string(problem.tag) + " of " + holder;
}

std::string ProblemKind(const OwnedProblem& problem) {
  if (problem.limit) return problem.entry ? "entries" : "pointers";
  if (problem.tag == 0) return "chain links";
  const std::string tag = std::to_string(problem.tag);
  return problem.entry ? "entries with tag " + tag : "values of tag " + tag;
}
