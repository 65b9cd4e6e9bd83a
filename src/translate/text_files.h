// Reading and writing the text files of the LP and MPS translators.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/interrupt.h"
#include "error/error.h"

namespace om {

// The whole file as text. Only regular files are read: a FIFO, device or socket is refused
// without reading (a read could wait for ever), and a directory fails with the system's error.
// Translation errors: "{system text} (os error {n})", "'{path}' is not a regular file",
// "stream did not contain valid UTF-8"; Interrupted (core/interrupt.h) between two chunks read.
Result<std::string> read_text_file(const std::string& path);

// The lines of the file, a chunk at a time, so that the text is never held whole: each line
// without its line feed (and without a carriage return right before it); the piece after the
// last line feed when it is not empty. Only regular files are read. The errors of
// read_text_file; a line that is not valid UTF-8 ends the reading with that error, and so does
// an interrupt, polled between lines.
Status for_each_file_line(const std::string& path,
                          const std::function<void(std::string_view)>& on_line);

// Creates or truncates the file (mode 0666 before the umask) and writes all of `text`,
// retrying interrupted writes and continuing short ones. Translation errors with the system's
// text, or "failed to write whole buffer" for a write that takes no byte. Opening a FIFO that
// has no reader fails instead of waiting.
Status write_text_file(const std::string& path, std::string_view text);

// Where a writer's text goes, a chunk at a time: the writer appends to buffer() and calls room()
// where the text may be cut; once the buffer holds a chunk it is handed on (to a file, a string,
// a Python str), so that a writer never holds more than about one chunk of its text. room() also
// polls the interrupt check once a few kilobytes of text have grown since its last poll, so
// every writer that calls it stops at a Ctrl-C with Interrupted.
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
  // Hands the buffer on once it holds a chunk; the error of a failed hand-over, or Interrupted.
  Status room() {
    if (buf_.size() - polled_at_ >= kPollBytes) {
      polled_at_ = buf_.size();
      OM_TRY(check_interrupt());
    }
    if (buf_.size() < kChunk) return {};
    return flush();
  }
  // Hands on what the buffer holds; the writer calls it once, at the end of a complete text.
  Status flush() {
    polled_at_ = 0;
    if (buf_.empty()) return {};
    Status st = consume(buf_);
    buf_.clear();
    return st;
  }

 protected:
  virtual Status consume(std::string_view chunk) = 0;

 private:
  // Text between two polls: a fraction of a millisecond of the writers' work.
  static constexpr size_t kPollBytes = size_t{1} << 14;

  std::string buf_;
  size_t polled_at_ = 0;  // the size of the buffer at the last poll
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
