/*
 * Shows the first fault of each kind in full and counts later ones by kind; Finish, called after
 * the last Tell, adds one line for each kind counted.
 */
#include "faultteller.h"

void FaultTeller::Tell(std::string_view kind,
                       const std::function<std::string()>& text) {
  // The kind's index is the size of kinds_ before its entry is added, so the two stay in step.
  const auto [at, added] =
      index_of_.try_emplace(std::string(kind), kinds_.size());
  if (!added) {
    ++kinds_[at->second].second;
    return;
  }
  kinds_.emplace_back(kind, 0);
  ShowMessage(messages_, "%s", text().c_str());
}

void FaultTeller::Finish() {
  for (const auto& [kind, more] : kinds_) {
    // A kind met once was already shown in full.
    if (more == 0) continue;
    ShowMessage(messages_, "... and %llu more directories of page %s %s",
                static_cast<unsigned long long>(more),
                PageOfFile(page_).c_str(), kind.c_str());
  }
}
