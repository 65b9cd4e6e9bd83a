// Reading and writing the text files of the LP and MPS translators.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"

namespace om {

// The whole file as text. Only regular files are read: a FIFO, device or socket is refused
// without reading (a read could wait for ever), and a directory fails with the system's error.
// Translation errors: "{system text} (os error {n})", "'{path}' is not a regular file",
// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::string& path);

// Creates or truncates the file (mode 0666 before the umask) and writes all of `text`,
// retrying interrupted writes and continuing short ones. Translation errors with the system's
// text, or "failed to write whole buffer" for a write that takes no byte. Opening a FIFO that
// has no reader fails instead of waiting.
Status write_text_file(const std::string& path, std::string_view text);

// Where a writer's text goes, a chunk at a time: the writer appends to buffer() and calls room()
// where the text may be cut; once the buffer holds a chunk it is handed on (to a file, a string,
// a Python str), so that a writer never holds more than about one chunk of its text.
class TextSink {
 public:
  static constexpr size_t kChunk = size_t{1} << 20;

  TextSink() { buf_.reserve(kChunk + 4096); }
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;
  virtual ~TextSink() = default;

  std::string& buffer() { return buf_; }
  TextSink& operator+=(std::string_view text) {
    buf_.append(text);
    return *this;
  }
  TextSink& operator+=(char c) {
    buf_.push_back(c);
    return *this;
  }
  // Hands the buffer on once it holds a chunk; the error of a failed hand-over.
  Status room() {
    if (buf_.size() < kChunk) return {};
    return flush();
  }
  // Hands on what the buffer holds; the writer calls it once, at the end of a complete text.
  Status flush() {
    if (buf_.empty()) return {};
    Status st = consume(buf_);
    buf_.clear();
    return st;
  }

 protected:
  virtual Status consume(std::string_view chunk) = 0;

 private:
  std::string buf_;
};

// The text in one string.
class StringSink final : public TextSink {
 public:
  std::string text;

 protected:
  Status consume(std::string_view chunk) override {
    text.append(chunk);
    return {};
  }
};

// The text written into a file as it grows. The file is created or truncated (mode 0666 before
// the umask) when the first chunk arrives, so a writer that fails before handing anything on
// leaves the file untouched. Errors as write_text_file's.
class FileSink final : public TextSink {
 public:
  explicit FileSink(std::string path) : path_(std::move(path)) {}
  ~FileSink() override;
  // Opens the file when nothing was handed on yet (an empty text), then closes it.
  Status close();

 protected:
  Status consume(std::string_view chunk) override;

 private:
  Status open();

  std::string path_;
  int fd_ = -1;
};

// Whether the bytes are valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// What a string argument names: an existing regular file or directory (read as a file), some
// other existing entry (refused), or nothing (the string is the text).
enum class PathKind : uint8_t { ReadableEntry, OtherEntry, NotAPath };
PathKind classify_path(std::string_view text);

}  // namespace om
