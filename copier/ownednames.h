// How messages name the directories a page owns: "sub-image 2", "the GPS
// directory of the EXIF directory", each followed by the page.
#pragma once

#include <cstdint>
#include <string>

#include "ownedgraph.h"
#include "report.h"

// The directory's name within its page, as first reached. A directory
// nested deeper than a message can show is named by its innermost and
// outermost steps, with the number of levels between.
std::string OwnedName(const OwnedGraph& graph, int32_t directory);

// "<name> of page 3 of scan.tif".
std::string OwnedNameOfPage(const OwnedGraph& graph, int32_t directory,
                            const PageLabel& page);

// A directory of a page, named only when a message needs its name: the
// name costs a walk up to the page, which a file with directories nested
// thousands deep must not pay for each of them.
struct OwnedPlace {
  const OwnedGraph& graph;
  int32_t directory;
  const PageLabel& page;

  std::string Name() const { return OwnedNameOfPage(graph, directory, page); }
};

// The text with its first letter made a capital, to start a message.
std::string Capitalised(std::string text);

// Where a problem was met: "Tag 34665 of page 3 of scan.tif", "The chain
// behind sub-image 1 of page 3 of scan.tif".
std::string ProblemPlace(const OwnedGraph& graph, const OwnedProblem& problem,
                         const PageLabel& page);

// What the problems counted with one (its `more`) were, for the line that
// follows it: "values of tag 330", "entries with tag 2", "chain links",
// "entries" and "pointers" for a limit, which is met whatever the tag.
std::string ProblemKind(const OwnedProblem& problem);
