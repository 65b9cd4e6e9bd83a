/*
 * Describes each error kind in one table and builds, copies and prints OrvaneModelError values
 * from it. A kind's entry gives its name, payload shape and display template; display() fills the
 * template of the innermost error, while debug() prints the outer kind with its quoted, escaped
 * payload and recurses through WithCause layers. The free functions at the end build errors of
 * particular kinds from system, sampling and Python failures, and internal_failure turns a
 * programming fault into a thrown InternalFailure.
 */
#include "error/error.h"

#include <string.h>

#include <array>
#include <charconv>
#include <initializer_list>

namespace om {

namespace {

// The name is what debug() and error_kind_name report; the shape decides which fields display()
// and debug() read.
struct KindInfo {
  std::string_view name;
  PayloadShape shape;
  // "{}" holes are filled with the payload's display texts in payload order.
  std::string_view display_template;
};

// Looked up by the numeric value of ErrorKind through info(), so entry i describes the kind whose
// value is i; reordering entries changes every kind's name and text.
constexpr std::array<KindInfo, kNumErrorKinds> kKinds = {{
    {"DifferentEnvironments", PayloadShape::None, "different environments encountered"},
    {"VariableExists", PayloadShape::Message, "variable exists: {}"},
    {"VariableNotExisting", PayloadShape::Message, "variable does not exist: {}"},
    {"VariableNameInvalid", PayloadShape::NameAndMessage, "variable name '{}' invalid: {}"},
    {"ConstraintNameInvalid", PayloadShape::Message, "constraint name invalid: {}"},
    {"InvalidBounds", PayloadShape::Message, "invalid bounds: {}"},
    {"InvalidInversion", PayloadShape::Message, "invalid inversion: {}"},
    {"Compression", PayloadShape::Message, "compression failed: {}"},
    {"Decoding", PayloadShape::Message, "decoding failed: {}"},
    {"Formatter", PayloadShape::Message, "formatting failed: {}"},
    {"UnsupportedOperation", PayloadShape::Message, "unsupported operation: {}"},
    {"Internal", PayloadShape::Message, "internal OrvaneModel error: '{}'"},
    {"Dtype", PayloadShape::Message, "invalid data type: {}"},
    {"Computation", PayloadShape::Message, "error during computation: {}"},
    {"NoConstraintForKey", PayloadShape::Message, "no constraint for key: {}"},
    {"DuplicateConstraintName", PayloadShape::Message, "duplicate constraint name: {}"},
    {"ModelNotQuadratic", PayloadShape::None, "the model is not linear or quadratic"},
    {"ModelNotUnconstrained", PayloadShape::None, "the model is not unconstrained"},
    {"ModelSenseNotMinimize", PayloadShape::None, "the model's sense is not Minimize"},
    {"Vtype", PayloadShape::Message, "unexpected Vtype: {}"},
    {"Translation", PayloadShape::Message, "translation error: {}"},
    {"IndexOutOfBounds", PayloadShape::Message, "index out of bounds: {}"},
    {"Evaluation", PayloadShape::Message, "error in evaluation: {}"},
    {"SampleIncorrectLength", PayloadShape::Message, "sample incorrect length: {}"},
    {"SampleUnexpectedVariable", PayloadShape::Message, "sample contains unexpected variable: {}"},
    {"SampleIncompatibleVtype", PayloadShape::None,
     "sample contains incompatible variable assignments"},
    {"VariableNames", PayloadShape::Message, "{}"},
    {"TransformationPass", PayloadShape::NameAndMessage, "error in Transformation pass '{}': {}"},
    {"AnalysisPass", PayloadShape::NameAndMessage, "error in Analysis pass '{}': {}"},
    {"IfElsePass", PayloadShape::Message, "error in IfElse pass: {}"},
    {"MetaAnalysisPass", PayloadShape::NameAndMessage, "error in MetaAnalysis pass '{}': {}"},
    {"Transformation", PayloadShape::Transformation, "transformation error: {}"},
    {"RandomSampling", PayloadShape::Message, "random sampling failed due to: {}"},
    {"InvalidTolerance", PayloadShape::Message, "invalid tolerance: {}"},
    {"WithCause", PayloadShape::WithCause, "{}"},
    {"Interrupted", PayloadShape::None, "operation interrupted"},
}};

// The only path into kKinds: a value outside the table throws InternalFailure instead of reading
// past the array.
const KindInfo& info(ErrorKind kind) {
  auto i = static_cast<size_t>(kind);
  if (i >= kKinds.size()) internal_failure("error kind out of range: " + std::to_string(i));
  return kKinds[i];
}

// Replaces each "{}" in order with the next argument; surplus holes stay as literal "{}" and
// surplus arguments are dropped. Arguments are appended, not rescanned, so braces inside them
// survive. Example: "variable name '{}' invalid: {}" with x1 and too long gives "variable name
// 'x1' invalid: too long".
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

// Lowercase hexadecimal without prefix or padding, e.g. 27 gives 1b; 16 bytes hold the eight
// digits of any 32-bit value.
void append_hex(std::string& out, uint32_t v) {
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, v, 16);
  out.append(buf, res.ptr);
}

// A text in double quotes with quotes, backslashes and control characters escaped, as the debug
// forms print it. Bytes that are not valid UTF-8 are shown as \x escapes so the output stays text.
void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\0':
          out += "\\0";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += "\\u{";
            append_hex(out, c);
            out += '}';
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Multi-byte sequence: decode enough to spot C1 controls (U+0080..U+009F) and bad bytes.
    size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    // Lead bytes from 0xF8 up and sequences cut short by the end of the text are invalid; checking
    // the length first keeps the loop below from reading past s.
    bool valid = len != 0 && c < 0xf8 && i + len <= s.size();
    uint32_t cp = len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; valid && k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Only the bad lead byte is escaped and consumed, so each following byte is examined on its
    // own.
    if (!valid) {
      out += "\\x";
      if (c < 0x10) out += '0';
      append_hex(out, c);
      ++i;
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9f) {
      out += "\\u{";
      append_hex(out, cp);
      out += '}';
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

// Shows a string payload as debug() prints it, e.g. ErrString("x").
void append_errstring_debug(std::string& out, std::string_view msg) {
  out += "ErrString(";
  append_quoted(out, msg);
  out += ')';
}

}  // namespace

// Exposes the same quoting that debug() uses for names and messages.
void append_debug_text(std::string& out, std::string_view text) { append_quoted(out, text); }

std::string_view error_kind_name(ErrorKind kind) { return info(kind).name; }
PayloadShape error_kind_payload(ErrorKind kind) { return info(kind).shape; }

// Both plain constructors refuse WithCause kinds, so every WithCause error carries an inner error
// and innermost() always ends at another kind.
OrvaneModelError::OrvaneModelError(ErrorKind kind) : kind_(kind) {
  // A WithCause error without its inner error is a programming fault, not a runtime state.
  if (info(kind).shape == PayloadShape::WithCause) {
    internal_failure("WithCause error built without an inner error");
  }
}

OrvaneModelError::OrvaneModelError(ErrorKind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
  if (info(kind).shape == PayloadShape::WithCause) {
    internal_failure("WithCause error built without an inner error");
  }
}

// The shape is not checked: a name given to a kind without a NameAndMessage shape is stored, but
// neither display() nor debug() prints it.
OrvaneModelError OrvaneModelError::named(ErrorKind kind, std::string name, std::string message) {
  OrvaneModelError e(kind, std::move(message));
  e.name_ = std::move(name);
  return e;
}

// The record is shared, not copied; debug() reports only whether it is present.
OrvaneModelError OrvaneModelError::transformation(std::string message,
                                                  std::shared_ptr<ErasedRecord> record) {
  OrvaneModelError e(ErrorKind::Transformation, std::move(message));
  e.record_ = std::move(record);
  return e;
}

// Built through the Internal kind because the constructors reject WithCause, then relabelled; the
// inner error gets its own heap object so errors nest to any depth.
OrvaneModelError OrvaneModelError::with_cause(OrvaneModelError inner,
                                              std::shared_ptr<PyCause> cause) {
  OrvaneModelError e(ErrorKind::Internal);
  e.kind_ = ErrorKind::WithCause;
  e.inner_ = std::make_unique<OrvaneModelError>(std::move(inner));
  e.cause_ = std::move(cause);
  return e;
}

// Deep copy: the inner chain is duplicated level by level, while the record and the cause stay
// shared with the original.
OrvaneModelError::OrvaneModelError(const OrvaneModelError& other)
    : kind_(other.kind_),
      name_(other.name_),
      message_(other.message_),
      record_(other.record_),
      inner_(other.inner_ ? std::make_unique<OrvaneModelError>(*other.inner_) : nullptr),
      cause_(other.cause_) {}

// The deep copy is made before *this is touched and then moved in, so a throwing copy leaves the
// target unchanged.
OrvaneModelError& OrvaneModelError::operator=(const OrvaneModelError& other) {
  if (this != &other) {
    OrvaneModelError copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Follows inner_ links to the last error; an error without an inner one returns itself.
const OrvaneModelError& OrvaneModelError::innermost() const {
  const OrvaneModelError* e = this;
  while (e->inner_) e = e->inner_.get();
  return *e;
}

// Shows only the innermost error, e.g. a WithCause around an Evaluation error with message m
// displays "error in evaluation: m"; outer layers and the cause never appear.
std::string OrvaneModelError::display() const {
  const OrvaneModelError& e = innermost();
  const KindInfo& k = info(e.kind_);
  switch (k.shape) {
    case PayloadShape::None:
      return std::string(k.display_template);
    case PayloadShape::NameAndMessage:
      return fill(k.display_template, {e.name_, e.message_});
    case PayloadShape::Message:
    case PayloadShape::Transformation:
    case PayloadShape::WithCause:  // unreachable: innermost() never stops at a WithCause
      return fill(k.display_template, {e.message_});
  }
  return std::string();
}

// Unlike display(), prints this error's own kind and recurses into inner_, e.g.
// VariableExists(ErrString("x")) or Transformation { msg: ErrString("m"), record: None }.
std::string OrvaneModelError::debug() const {
  const KindInfo& k = info(kind_);
  std::string out(k.name);
  switch (k.shape) {
    case PayloadShape::None:
      break;
    case PayloadShape::Message:
      out += '(';
      append_errstring_debug(out, message_);
      out += ')';
      break;
    case PayloadShape::NameAndMessage:
      out += '(';
      append_quoted(out, name_);
      out += ", ";
      append_errstring_debug(out, message_);
      out += ')';
      break;
    case PayloadShape::Transformation:
      out += " { msg: ";
      append_errstring_debug(out, message_);
      out += ", record: ";
      out += record_ ? "Some(ErasedRecord(..))" : "None";
      out += " }";
      break;
    case PayloadShape::WithCause:
      out += '(';
      out += inner_ ? inner_->debug() : std::string("None");
      out += ", PyErrW { err: ";
      out += cause_ ? cause_->debug_text() : std::string("None");
      out += " })";
      break;
  }
  return out;
}

// wanted_value true means the value was asked of an error result; both cases throw.
void bad_result_access(bool wanted_value) {
  internal_failure(wanted_value ? "value of a Result that holds an error was requested"
                                : "error of a Result that holds a value was requested");
}

// Each internal failure ends as a thrown InternalFailure carrying the text.
void internal_failure(std::string text) { throw InternalFailure(std::move(text)); }

// The text is the context, a colon and the error's debug form, e.g. context load with a Decoding
// error bad gives load: Decoding(ErrString("bad")).
void internal_failure(std::string_view context, const OrvaneModelError& err) {
  std::string text(context);
  text += ": ";
  text += err.debug();
  throw InternalFailure(std::move(text));
}

OrvaneModelError variant_not_found_error() {
  return OrvaneModelError(ErrorKind::Decoding, "Matching variant not found");
}

// The text is the system description followed by the number, e.g. errnum 2 gives its description
// then " (os error 2)".
OrvaneModelError compression_error_from_errno(int errnum) {
  char buf[256];
  // GNU strerror_r: returns the description, which may or may not live in buf.
  const char* desc = strerror_r(errnum, buf, sizeof buf);
  // A null description falls back to a fixed text instead of building a string from a null
  // pointer.
  std::string text = desc != nullptr ? desc : "Unknown error";
  text += " (os error ";
  text += std::to_string(errnum);
  text += ')';
  return OrvaneModelError(ErrorKind::Compression, std::move(text));
}

OrvaneModelError compression_error_from_message(std::string message) {
  return OrvaneModelError(ErrorKind::Compression, std::move(message));
}

// Two fixed messages: one for an empty range, one for each other failure.
OrvaneModelError random_sampling_error_from_uniform(UniformRangeFailure failure) {
  return OrvaneModelError(ErrorKind::RandomSampling,
                          failure == UniformRangeFailure::EmptyRange
                              ? "low > high (or equal if exclusive) in uniform distribution"
                              : "Non-finite range in uniform distribution");
}

// Gives "qualname: text", e.g. ValueError: bad; a null pointer means str() failed and is shown as
// a fixed notice.
std::string python_exception_text(std::string_view qualname, const std::string* str_or_null) {
  std::string text(qualname);
  text += ": ";
  if (str_or_null != nullptr) {
    text += *str_or_null;
  } else {
    text += "<exception str() failed>";
  }
  return text;
}

}  // namespace om
