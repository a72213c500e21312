// Giving a replacement file what the file it replaces had.
#pragma once

#include <sys/stat.h>

// Gives the file `to` the owner and group (where this user may set them),
// the mode and the extended attributes (ACLs among them) of `from`, whose
// status is from_status. Returns true only when the new file then carries
// all of them: renaming it over the old one would lose nothing. A setuid
// or setgid bit is never given to a file whose owner or group differs.
bool CarryAttributes(int from, const struct stat& from_status, int to);
