// Text read piece by piece, so that a reader keeps of a launcher's file
// only what it looks for, never the whole text.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace launchers {

class TextSource {
 public:
  virtual ~TextSource() = default;
  // Up to `size` bytes into `buffer`; 0 at the end, and for good after a
  // failure (the source's owner tells the two apart).
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

class StringSource final : public TextSource {
 public:
  explicit StringSource(std::string_view text) : text_(text) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    const std::size_t count = std::min(size, text_.size());
    std::memcpy(buffer, text_.data(), count);
    text_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view text_;
};

// A source's characters one at a time, through a buffer, with a look two
// characters ahead.
class CharStream {
 public:
  static constexpr int kEnd = -1;

  explicit CharStream(TextSource& source) : source_(source) {}
  CharStream(const CharStream&) = delete;
  CharStream& operator=(const CharStream&) = delete;

  // The character `ahead` places on (at most 2), or kEnd.
  int Peek(std::size_t ahead = 0) {
    if (end_ - next_ <= ahead) Fill(ahead);
    return end_ - next_ > ahead
               ? static_cast<unsigned char>(buffer_[next_ + ahead])
               : kEnd;
  }
  int Get() {
    const int c = Peek();
    if (c != kEnd) ++next_;
    return c;
  }

 private:
  // Keeps what is left and reads after it, until more than `ahead`
  // characters are left or the source ends.
  void Fill(std::size_t ahead) {
    std::memmove(buffer_.data(), buffer_.data() + next_, end_ - next_);
    end_ -= next_;
    next_ = 0;
    while (!ended_ && end_ <= ahead) {
      const std::size_t got =
          source_.Read(buffer_.data() + end_, buffer_.size() - end_);
      ended_ = got == 0;
      end_ += got;
    }
  }

  TextSource& source_;
  std::array<char, std::size_t{64} << 10> buffer_{};
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

}  // namespace launchers
