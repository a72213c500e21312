// Copying a finished output into the file it replaces.
#pragma once

// Makes the file `to` hold exactly what `from` holds, from its start, under
// an exclusive flock(2) on `to`: runs that copy into one file at once take
// turns, so that it ends as one of them left it, whole. Space is reserved
// first, so that a full disk is found before the old content is
// touched; the signals that end a run are held back while the copy runs, so
// that an interrupt finishes it first. Only a kill that cannot be held back
// (SIGKILL, a power cut) can leave `to` part old, part new. Returns 0, or
// the system's error number.
int CopyFileInto(int from, int to);
