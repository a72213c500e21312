// The page's own pointers to the directories it owns. libtiff cannot write
// them as the input has them: it types them its own way, and takes the
// directories after a page with a SubIFD tag for its sub-images. So each
// goes into libtiff's directory as numbers under a private placeholder
// tag, and once libtiff has written the directory, the placeholder gets
// its real tag and type, and the entries their order.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "ownedtree.h"
#include "rawdirectory.h"

class PagePointers {
 public:
  PagePointers() = default;

  // Sets the pointers on the writer's current page under placeholder tags
  // that the page, as stored in `page_directory`, does not use. Nothing
  // when they could not all be set.
  static std::optional<PagePointers> Set(TIFF* writer,
                                         std::vector<PagePointer> pointers,
                                         const RawDirectory& page_directory);

  bool empty() const { return placed_.empty(); }

  // Gives the placeholders of the page's directory, which libtiff wrote at
  // `offset`, their real tags and types. False when the output could not
  // be read or written there.
  bool Mend(TIFF* writer, uint64_t offset) const;

 private:
  struct Placed {
    uint16_t placeholder;
    PagePointer pointer;
  };
  std::vector<Placed> placed_;
};
