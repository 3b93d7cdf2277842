#include "host/posix/key_in_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "host/platform.hpp"
#include "host/posix/posix_files.hpp"

namespace host::posix {

namespace {

constexpr std::size_t kPiece = std::size_t{256} << 10;

// The blanks the reader passes over before a section's '['.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

enum class Relation { kUnrelated, kSame, kBelow };

// Tells the key's sections from the rest. Most headers differ from the key
// in plain ASCII early on and are told apart here at once; the few that may
// concern the key are decided by the reader itself.
class SectionSorter {
 public:
  explicit SectionSorter(std::string_view keyPath) : keyPath_(keyPath) {
    // The key as Wine writes it in a header: components joined by an
    // escaped backslash, compared in lower case.
    for (std::size_t start = 0; start <= keyPath.size();) {
      std::size_t end = keyPath.find('\\', start);
      if (end == std::string_view::npos) end = keyPath.size();
      if (end > start) {
        if (!header_.empty()) header_ += "\\\\";
        for (const char c : keyPath.substr(start, end - start)) {
          header_ += AsciiLower(c);
        }
      }
      start = end + 1;
    }
  }

  // True when the start of a header line already shows that it names
  // another key; false when more of the line is needed to tell.
  bool PlainlyUnrelated(std::string_view lineStart) const {
    return lineStart.size() > header_.size() + 2 && !MayConcern(lineStart);
  }

  // `line` runs from the '[' to the line end.
  Relation Sort(std::string_view line) const {
    if (!MayConcern(line)) return Relation::kUnrelated;
    std::string text(kWineRegistryHeader);
    text += '\n';
    text += line;
    text += '\n';
    const auto key = FindKey(text, keyPath_);
    if (!key) return Relation::kUnrelated;
    return key->hasSection ? Relation::kSame : Relation::kBelow;
  }

 private:
  // False only when the header plainly names another key: it differs from
  // the key in an ASCII letter, or ends or goes on where the key's name
  // does not. Escapes and characters beyond ASCII go to the reader.
  bool MayConcern(std::string_view line) const {
    std::size_t j = 1;  // after '['
    for (std::size_t i = 0; i < header_.size();) {
      if (j >= line.size()) return false;
      const char c = line[j];
      if (!IsAscii(c) || !IsAscii(header_[i])) return true;
      if (c == '\\') {
        if (header_[i] == '\\' && line.substr(j, 2) == "\\\\") {
          i += 2;
          j += 2;
          continue;
        }
        return true;
      }
      if (AsciiLower(c) != header_[i]) return false;
      ++i;
      ++j;
    }
    return j < line.size() && (line[j] == ']' || line[j] == '\\');
  }

  std::string_view keyPath_;
  std::string header_;
};

// The file read through one buffer: bytes before `kept` are gone.
class Stream {
 public:
  explicit Stream(int fd) : fd_(fd), buffer_(new char[capacity_]) {}

  std::string_view Held() const { return {buffer_.get(), held_}; }
  bool AtEnd() const { return atEnd_; }

  // Drops the bytes before `from`, then reads more after what is held,
  // growing the buffer when nothing could be dropped. False on a read
  // error.
  bool Refill(std::size_t from) {
    held_ -= from;
    std::memmove(buffer_.get(), buffer_.get() + from, held_);
    if (held_ == capacity_) {
      std::unique_ptr<char[]> larger(new char[capacity_ * 2]);
      std::memcpy(larger.get(), buffer_.get(), held_);
      buffer_ = std::move(larger);
      capacity_ *= 2;
    }
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.get() + held_, capacity_ - held_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) atEnd_ = true;
      held_ += static_cast<std::size_t>(got);
      return true;
    }
  }

 private:
  int fd_;
  // Left uninitialised: only the pages the file fills are ever touched, so
  // a small file costs a page, not the whole buffer.
  std::size_t capacity_ = kPiece;
  std::unique_ptr<char[]> buffer_;
  std::size_t held_ = 0;
  bool atEnd_ = false;
};

}  // namespace

long FindKeyInFile(const std::string& file, std::string_view keyPath,
                   std::optional<WineKey>& key) {
  key.reset();
  Descriptor input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.Get() < 0) {
    return errno == ENOENT || errno == ENOTDIR ? status::kSuccess
                                               : status::kAccessDenied;
  }
  Stream stream(input.Get());
  KeyFinder finder(keyPath);
  const SectionSorter sorter(keyPath);

  // The first line is the reader's test of the file. Anything else is no
  // registry file, and its rest need not be read.
  std::size_t lineEnd = std::string_view::npos;
  do {
    if (!stream.Refill(0)) return status::kAccessDenied;
    lineEnd = stream.Held().find('\n');
  } while (lineEnd == std::string_view::npos && !stream.AtEnd() &&
           stream.Held().size() <= kWineRegistryHeader.size() + 1);
  if (lineEnd == std::string_view::npos) return status::kSuccess;
  std::string_view first = stream.Held().substr(0, lineEnd);
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (first != kWineRegistryHeader) return status::kSuccess;
  finder.Feed(stream.Held().substr(0, lineEnd + 1));

  std::size_t pos = lineEnd + 1;  // where the search for '[' goes on
  bool startsLine = true;         // the first byte held begins a line
  bool feeding = false;           // a section of the key is held from...
  std::size_t sectionStart = 0;   // ...here
  bool ownSection = false;        // the one held is the key's own
  for (;;) {
    const std::string_view held = stream.Held();
    std::optional<std::size_t> waiting;  // a header line not yet whole
    for (;;) {
      const std::size_t bracket = held.find('[', pos);
      if (bracket == std::string_view::npos) {
        pos = held.size();
        break;
      }
      pos = bracket + 1;
      // A section starts where '[' is the first character after blanks.
      std::size_t lineStart = bracket;
      while (lineStart > 0 && IsBlank(held[lineStart - 1])) --lineStart;
      if (lineStart > 0 ? held[lineStart - 1] != '\n' : !startsLine) continue;
      const std::size_t end = held.find('\n', bracket);
      const bool whole = end != std::string_view::npos || stream.AtEnd();
      const std::string_view line = held.substr(
          bracket,
          (end == std::string_view::npos ? held.size() : end) - bracket);
      if (!whole && !sorter.PlainlyUnrelated(line)) {
        waiting = lineStart;
        pos = bracket;
        break;
      }
      // Any header ends the section before it.
      if (feeding) {
        finder.Feed(held.substr(sectionStart, lineStart - sectionStart));
        feeding = false;
        if (ownSection) {
          key = finder.Result();
          return status::kSuccess;
        }
      }
      const Relation relation =
          whole ? sorter.Sort(line) : Relation::kUnrelated;
      if (relation != Relation::kUnrelated) {
        feeding = true;
        sectionStart = lineStart;
        ownSection = relation == Relation::kSame;
      }
    }
    if (stream.AtEnd()) break;

    // Keep what is still needed: the section being fed, the header line
    // being completed, or the last line's start.
    std::size_t keep = held.size();
    if (feeding || waiting) {
      keep = feeding ? sectionStart : *waiting;
      startsLine = true;
    } else if (const std::size_t last = held.rfind('\n');
               last != std::string_view::npos) {
      keep = last + 1;
      startsLine = true;
    } else if (held.find_first_not_of(" \t\r\v\f") != std::string_view::npos) {
      startsLine = false;  // the start of a line that is no header goes
    }
    if (!stream.Refill(keep)) return status::kAccessDenied;
    pos -= keep;
    if (feeding) sectionStart -= keep;
  }
  if (feeding) finder.Feed(stream.Held().substr(sectionStart));
  key = finder.Result();
  return status::kSuccess;
}

}  // namespace host::posix
