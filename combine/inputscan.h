// What folioknit checks of its inputs before it writes anything.
#pragma once

#include <cstdint>
#include <string>

#include "bigtiff.h"
#include "console.h"
#include "listsource.h"
#include "namespool.h"

// Every name is checked as it comes and then kept in the spool for the
// copy: the list is never held whole, and a list that can be read only
// once can still be joined. Checking stops at the first name that cannot
// be opened, since the join stops there too.
class InputScan {
 public:
  // list, when not null, is where the names come from, for the messages.
  InputScan(const std::string& output, const ListSource* list,
            const Console& console)
      : output_(output),
        list_(list),
        console_(console),
        size_(console.big_tiff_from) {}

  // Checks name and keeps it. False, after telling the user, when the run
  // must not start: the name is the output, or it could not be kept.
  bool Add(const InputName& name);

  // False once a name could not be opened: no later name will be joined.
  bool Reaches() const { return reaches_; }

  NameSpool& names() { return names_; }
  // True when the pages of the inputs that could be opened, each at its
  // bound (see PageBytesBound), need a BigTIFF output.
  bool NeedsBigTiff() const { return size_.NeedsBigTiff(); }
  // True when the first input is big-endian.
  bool first_big_endian() const { return first_big_endian_; }
  // The pages of all inputs that could be opened: for the status line and
  // for the page numbers of pages that carry one.
  uint64_t pages() const { return pages_; }

 private:
  const std::string& output_;
  const ListSource* list_;
  const Console& console_;
  NameSpool names_;
  OutputSizeEstimate size_;
  uint64_t pages_ = 0;
  bool first_big_endian_ = false;
  bool first_ = true;
  bool reaches_ = true;
};
