// Removing an unfinished output file when the run is interrupted.
#pragma once

// Remembers the one temporary file to remove when a signal ends the run
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ);
// the programs write at most one output at a time. A null path forgets it.
// The signal then ends the run as it would have without this.
void RemoveOnInterrupt(const char* path);
