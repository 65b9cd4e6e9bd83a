// PyLpTranslator and PyMpsTranslator: LP and MPS text from strings and files into models, and
// models into text or files.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/args.h"
#include "binding/classdef.h"
#include "binding/py_exceptions.h"
#include "binding/result.h"
#include "binding/sequence.h"
#include "python/convert.h"
#include "python/model.h"
#include "python/translate.h"
#include "translate/lp_reader.h"
#include "translate/lp_writer.h"
#include "translate/mps_reader.h"
#include "translate/mps_writer.h"
#include "translate/text_files.h"

namespace om::py {

namespace {

struct LpTranslatorContents {};
struct MpsTranslatorContents {};

constexpr ParamList kLpToOm{"PyLpTranslator.to_om", {"file"}};
constexpr ParamList kLpFromOm{"PyLpTranslator.from_om", {"model", {"filepath", "None"}}};
constexpr ParamList kMpsToOm{"PyMpsTranslator.to_om", {"file"}};
constexpr ParamList kMpsFromOm{"PyMpsTranslator.from_om", {"model", {"filepath", "None"}}};

constexpr const char* kLpToOmDoc =
    "Translate an LP string or LP file into a OrvaneModel model.\n\nString inputs are interpreted "
    "as paths first when they resolve to an\nexisting file. This keeps the Python API compact but "
    "means callers should\npass explicit file-like objects when a model string could also name a "
    "path.";
constexpr const char* kLpFromOmDoc =
    "Serialize a OrvaneModel model back to LP text or write it to a file.";
constexpr const char* kMpsToOmDoc = "Translate an MPS string or file into a OrvaneModel model.";
constexpr const char* kMpsFromOmDoc =
    "Serialize a OrvaneModel model back to MPS text or write it to a file.";

enum class Format : uint8_t { Lp, Mps };

// An os.PathLike (or str) whose path is a str, encoded with the file-system encoding. False
// with the exception set otherwise.
bool fspath(PyObject* obj, std::string& out) {
  PyRef path = PyRef::steal(PyOS_FSPath(obj));
  if (!path) return false;
  if (!PyUnicode_Check(path.get())) {
    raise_not_instance(path.get(), "str");
    return false;
  }
  PyRef bytes = PyRef::steal(PyUnicode_EncodeFSDefault(path.get()));
  if (!bytes) return false;
  out.assign(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
  return true;
}

bool is_ascii(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  uint64_t any = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    any |= word;
  }
  for (; i < text.size(); ++i) any |= p[i];
  return (any & 0x8080808080808080ull) == 0;
}

// A writer's text made straight into a Python str: an ASCII str grown in place (a large
// allocation grows by remapping, not copying), so the text is never held twice. Text with a
// non-ASCII character is gathered and decoded at the end instead.
class PyStrSink final : public TextSink {
 public:
  ~PyStrSink() override { Py_XDECREF(str_); }

  // The whole text, once the writer has flushed; empty with the exception set on failure.
  PyRef take() {
    if (!ascii_) return py_text(other_);
    if (str_ == nullptr) return py_text("");
    if (len_ != cap_ && PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(len_)) < 0) return {};
    return PyRef::steal(std::exchange(str_, nullptr));
  }

 protected:
  Status consume(std::string_view chunk) override {
    if (ascii_ && !is_ascii(chunk)) {
      ascii_ = false;
      other_.reserve(len_ + chunk.size());
      if (str_ != nullptr) {
        other_.append(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(str_)), len_);
        Py_CLEAR(str_);
      }
    }
    if (!ascii_) {
      other_.append(chunk);
      return {};
    }
    if (len_ + chunk.size() > cap_) {
      const size_t want = std::max(len_ + chunk.size(), cap_ + cap_ / 2);
      const auto size = static_cast<Py_ssize_t>(want);
      if (str_ == nullptr) {
        str_ = PyUnicode_New(size, 127);
      } else if (PyUnicode_Resize(&str_, size) < 0) {
        str_ = nullptr;  // PyUnicode_Resize released it
      }
      if (str_ == nullptr) {
        PyErr_Clear();
        throw std::bad_alloc();
      }
      cap_ = want;
    }
    std::memcpy(PyUnicode_1BYTE_DATA(str_) + len_, chunk.data(), chunk.size());
    len_ += chunk.size();
    return {};
  }

 private:
  PyObject* str_ = nullptr;  // an ASCII str of cap_ characters, the first len_ written
  size_t len_ = 0;
  size_t cap_ = 0;
  bool ascii_ = true;
  std::string other_;
};

// The model argument as its handle: the writers read the caller's model under its read lock
// rather than a copy of it, which would double the memory of a large model.
std::optional<ModelHandle> model_handle_arg(PyObject* obj) {
  std::optional<ModelHandle> model;
  if (!read_instance_or_attr(obj, py_model_class(), "_m",
                             [&](PyModelObject& m) { model = m.value.model; })) {
    raise_expected("Expected (Py)Model");
    add_param_note("model");
  }
  return model;
}

Result<Model> read_model(Format format, std::string_view text, bool text_may_be_path) {
  if (format == Format::Lp) return build_lp_model(text, LpReadOptions{text_may_be_path});
  return read_mps(text);
}

PyRef to_om(Format format, const char* enum_name, PyObject* file) {
  // The Str form: the text itself, unless it names an existing entry.
  std::vector<std::string> reasons;
  if (PyUnicode_Check(file)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(file, &size);
    if (data != nullptr) {
      const std::string_view text(data, static_cast<size_t>(size));
      Result<Model> model = Failure(OrvaneModelError(ErrorKind::Internal));
      switch (classify_path(text)) {
        case PathKind::NotAPath:
          model = read_model(format, text, true);
          break;
        case PathKind::OtherEntry:
          model = fail(ErrorKind::Translation, "'" + std::string(text) + "' is not a regular file");
          break;
        case PathKind::ReadableEntry: {
          Result<std::string> content = read_text_file(std::string(text));
          if (!content) return raise(std::move(content).error());
          model = read_model(format, *content, false);
          break;
        }
      }
      return return_result(std::move(model),
                           [](Model m) { return new_py_model(py_model_from_model(std::move(m))); });
    }
    reasons.push_back(take_error_reason());
  } else {
    raise_not_instance(file, "str");
    reasons.push_back(take_error_reason());
  }
  // The Buf form: always a file.
  std::string path;
  if (!fspath(file, path)) {
    reasons.push_back(take_error_reason());
    return raise_enum_failure(enum_name, {"Str", "Buf"}, reasons, "file");
  }
  Result<std::string> content = read_text_file(path);
  if (!content) return raise(std::move(content).error());
  return return_result(read_model(format, *content, false),
                       [](Model m) { return new_py_model(py_model_from_model(std::move(m))); });
}

template <size_t N>
PyRef from_om(Format format, const ParamList<N>& params, Args args) {
  auto argv = params.parse(args);
  if (!argv) return {};
  std::optional<ModelHandle> model = model_handle_arg(argv[0]);
  if (!model) return {};
  std::optional<std::string> path;
  if (argv[1] != nullptr && argv[1] != Py_None) {
    path.emplace();
    if (!fspath(argv[1], *path)) {
      add_param_note("filepath");
      return {};
    }
  }
  // The text goes to the file or the str a chunk at a time; the file is opened only once the
  // writer's checks have passed.
  auto write = [&](TextSink& sink) -> Status {
    auto guard = model->read();
    return format == Format::Lp ? write_lp(*guard, sink) : write_mps(*guard, sink);
  };
  if (!path) {
    PyStrSink sink;
    Status st = write(sink);
    if (!st) return raise(std::move(st).error());
    return sink.take();
  }
  FileSink sink(*path);
  Status st = write(sink);
  if (st) st = sink.close();
  return return_result(std::move(st), [] { return PyRef::borrow(Py_None); });
}

PyRef lp_to_om(Args args) {
  auto argv = kLpToOm.parse(args);
  if (!argv) return {};
  return to_om(Format::Lp, "PyLpTranslatorToOmInput", argv[0]);
}

PyRef lp_from_om(Args args) { return from_om(Format::Lp, kLpFromOm, args); }

PyRef mps_to_om(Args args) {
  auto argv = kMpsToOm.parse(args);
  if (!argv) return {};
  return to_om(Format::Mps, "PyMpsTranslatorToOmInput", argv[0]);
}

PyRef mps_from_om(Args args) { return from_om(Format::Mps, kMpsFromOm, args); }

ClassOf<LpTranslatorContents>& py_lp_translator_class() {
  static ClassOf<LpTranslatorContents>* def = [] {
    auto* d = ClassDef::make<LpTranslatorContents>("PyLpTranslator");
    d->doc("")
        .static_method<&lp_to_om>(kLpToOm, kLpToOmDoc)
        .static_method<&lp_from_om>(kLpFromOm, kLpFromOmDoc);
    return d;
  }();
  return *def;
}

ClassOf<MpsTranslatorContents>& py_mps_translator_class() {
  static ClassOf<MpsTranslatorContents>* def = [] {
    auto* d = ClassDef::make<MpsTranslatorContents>("PyMpsTranslator");
    d->doc("")
        .static_method<&mps_to_om>(kMpsToOm, kMpsToOmDoc)
        .static_method<&mps_from_om>(kMpsFromOm, kMpsFromOmDoc);
    return d;
  }();
  return *def;
}

}  // namespace

PyTypeObject* py_lp_translator_type() { return type_object(py_lp_translator_class()); }
PyTypeObject* py_mps_translator_type() { return type_object(py_mps_translator_class()); }

}  // namespace om::py
