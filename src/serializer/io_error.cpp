#include "serializer/io_error.h"

#include <string.h>

namespace om {

IoError IoError::from_errno(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in `buf`.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  std::string out = text;
  out += " (os error ";
  out += std::to_string(errnum);
  out += ')';
  return IoError(std::move(out), errnum);
}

OrvaneModelError compression_error_from_io(IoError err) {
  return OrvaneModelError(ErrorKind::Compression, err.text());
}

}  // namespace om
