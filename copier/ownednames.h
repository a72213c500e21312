// How messages name the directories a page owns: "sub-image 2", "the GPS
// directory of the EXIF directory", each followed by the page.
#pragma once

#include <cstdint>
#include <string>

#include "ownedgraph.h"
#include "report.h"

// The directory's name within its page, as first reached.
std::string OwnedName(const OwnedGraph& graph, int32_t directory);

// "<name> of page 3 of scan.tif".
std::string OwnedNameOfPage(const OwnedGraph& graph, int32_t directory,
                            const PageLabel& page);

// The text with its first letter made a capital, to start a message.
std::string Capitalised(std::string text);

// Where a problem was met: "Tag 34665 of page 3 of scan.tif", "The chain
// behind sub-image 1 of page 3 of scan.tif".
std::string ProblemPlace(const OwnedGraph& graph, const OwnedProblem& problem,
                         const PageLabel& page);
