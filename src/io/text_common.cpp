/*
 * Produces number text for all renderers through the positional float formatter, and checks that a
 * render mode is Plain.
 */
#include "io/text_common.h"

#include "core/float_text.h"
#include "error/error.h"

namespace om {

void require_plain(const RenderMode& mode, std::string_view failure_text) {
  if (!mode.is_plain()) internal_failure(std::string(failure_text));
}

std::string number_text(double x) { return float_positional(x); }

void append_number_text(std::string& out, double x) { append_float_positional(out, x); }

void append_number_text_zero_unsigned(std::string& out, double x) {
  // Both 0.0 and -0.0 compare equal here, so neither prints a sign; NaN fails the test and goes to
  // the formatter.
  if (x == 0.0) {
    out += '0';
    return;
  }
  append_float_positional(out, x);
}

}  // namespace om
