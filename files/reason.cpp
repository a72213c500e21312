/*
 * Turns an error code into a message suffix: our own text for kNotRereadable, strerror otherwise.
 */
#include "reason.h"

#include <cstring>

std::string Reason(int error) {
  if (error == 0) return {};
  if (error == kNotRereadable)
    return ": it is not a file that can be read again from its start (a pipe "
           "or a socket, say), as a TIFF reader must";
  return std::string(": ") + std::strerror(error);
}
