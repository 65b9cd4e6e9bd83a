/*
 * Wraps POSIX file access for the text translators. Reading takes a whole file or hands it on line
 * by line; both paths refuse FIFOs, devices and sockets, check UTF-8 and feed an InterruptPoll.
 * Writing opens non-blocking so that a FIFO without a reader fails rather than waits, then writes
 * in a full-write loop. FileSink opens its file only on the first chunk or at close. Fd closes its
 * descriptor on every early return.
 */
#include "translate/text_files.h"

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/interrupt.h"

namespace om {

namespace {

Failure os_error(int errnum) {
  char buf[256];
  // This is the GNU strerror_r, which returns the text's pointer, either into buf or to a static
  // string, so `text` is used rather than buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return fail(ErrorKind::Translation,
              std::string(text) + " (os error " + std::to_string(errnum) + ")");
}

bool is_special(mode_t mode) {
  return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode);
}

// Closes on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands ownership out so the destructor no longer closes, letting write_text_file report close's
  // own error.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 are excluded because they could only start overlong forms, e.g. C3 A9 is a valid
    // 2-byte character.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      // E0 requires a second byte of at least A0 to refuse overlong 3-byte forms; ED caps it at 9F
      // to refuse surrogates, so ED A0 80 fails.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      // F0 raises the second-byte floor to refuse overlong 4-byte forms; F4 caps it at 8F to stay
      // at or below U+10FFFF; F5 and above, and stray continuation bytes, reach the else branch.
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + len > n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

PathKind classify_path(std::string_view text) {
  // These strings are rejected without touching the file system; stat follows links, and any stat
  // failure, permission included, counts as NotAPath. A directory is ReadableEntry.
  if (text.empty() || text.size() >= PATH_MAX || text.find('\0') != std::string_view::npos) {
    return PathKind::NotAPath;
  }
  const std::string path(text);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathKind::NotAPath;
  return is_special(st.st_mode) ? PathKind::OtherEntry : PathKind::ReadableEntry;
}

Result<std::string> read_text_file(const std::string& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; it is refused below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return os_error(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (is_special(st.st_mode)) {
    return fail(ErrorKind::Translation, "'" + path + "' is not a regular file");
  }
  std::string out;
  // The extra byte over the file size lets the final read, which returns 0, run without growing
  // the string.
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size) + 1);
  char buf[65536];
  InterruptPoll poll;
  while (true) {
    const ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;
    out.append(buf, static_cast<size_t>(got));
    OM_TRY(poll.add(static_cast<uint64_t>(got)));
  }
  // UTF-8 is checked once over the whole text, after every byte is read.
  if (!is_valid_utf8(out)) {
    return fail(ErrorKind::Translation, "stream did not contain valid UTF-8");
  }
  return out;
}

Status for_each_file_line(const std::string& path,
                          const std::function<void(std::string_view)>& on_line) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return os_error(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (is_special(st.st_mode)) {
    return fail(ErrorKind::Translation, "'" + path + "' is not a regular file");
  }
  constexpr size_t kChunk = size_t{1} << 20;
  // The caller's work on a line dominates: a poll about every 8 KB of lines.
  constexpr uint64_t kLineByteWork = 8;
  InterruptPoll poll;
  auto hand_on = [&](std::string_view line) -> Status {
    // Each line's bytes count eight times toward the poll, its line feed included.
    OM_TRY(poll.add(kLineByteWork * (line.size() + 1)));
    if (!is_valid_utf8(line)) {
      return fail(ErrorKind::Translation, "stream did not contain valid UTF-8");
    }
    on_line(line);
    return {};
  };
  std::string pending;  // the text read and not yet handed on: at most one line and a chunk
  while (true) {
    const size_t kept = pending.size();
    pending.resize(kept + kChunk);
    ssize_t got;
    do {
      // New bytes go after the kept remainder, which already held no line feed.
      got = ::read(fd.get(), pending.data() + kept, kChunk);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return os_error(errno);
    pending.resize(kept + static_cast<size_t>(got));
    if (got == 0) break;
    size_t from = 0;
    // The search starts at max(from, kept) so the kept bytes are not rescanned. Example: kept
    // "ab", read "c\nd" gives the line "abc", and "d" stays pending.
    for (size_t lf; (lf = pending.find('\n', std::max(from, kept))) != std::string::npos;) {
      std::string_view line(pending.data() + from, lf - from);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      OM_TRY(hand_on(line));
      from = lf + 1;
    }
    pending.erase(0, from);
  }
  // The piece after the last line feed is handed on as it is, so a carriage return ending it is
  // kept.
  if (!pending.empty()) OM_TRY(hand_on(pending));
  return {};
}

namespace {

Result<int> open_for_writing(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return os_error(errno);
  // Blocking writes from here on: a reader that is slow is waited for.
  const int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK is cleared only when F_GETFL succeeds.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Status write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // A write taking no byte would loop forever, so it is an error.
    if (put == 0) return fail(ErrorKind::Translation, "failed to write whole buffer");
    done += static_cast<size_t>(put);
  }
  return {};
}

}  // namespace

Status write_text_file(const std::string& path, std::string_view text) {
  OM_ASSIGN_OR_RETURN(int raw, open_for_writing(path));
  Fd fd(raw);
  OM_TRY(write_all(fd.get(), text));
  // On a write error the Fd destructor closes instead, and that close's result is not reported.
  if (::close(fd.release()) != 0) return os_error(errno);
  return {};
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileSink::open() {
  // Idempotent, so consume calls it before each chunk and only the first call creates or truncates
  // the file.
  if (fd_ >= 0) return {};
  OM_ASSIGN_OR_RETURN(fd_, open_for_writing(path_));
  return {};
}

Status FileSink::consume(std::string_view chunk) {
  OM_TRY(open());
  return write_all(fd_, chunk);
}

Status FileSink::close() {
  OM_TRY(flush());
  // Opening after the flush means an empty text still creates or truncates the file.
  OM_TRY(open());
  // fd_ is cleared before close so the destructor never closes it a second time, even when close
  // fails.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return os_error(errno);
  return {};
}

}  // namespace om
