// Text helpers of the adapter reset: the search the console and the page
// readers share, and a writer that never runs past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quelto {

// Index of the first match of pattern in text at or after start, counted from
// the beginning of text; -1 when there is none. An empty pattern matches at
// 0; an empty text, or a start that is negative or on the terminator, gives
// -1. Both texts are zero-terminated and the match is exact; the search ends
// at the first terminator from start, which must lie inside the text's buffer.
std::int32_t FindText(std::int32_t start, char const *text, char const *pattern);

// True when any of the markers occurs in text at or after start.
bool FindAnyMarker(std::int32_t start, char const *text, std::span<char const *const> markers);

// Appends zero-terminated text to a buffer. Whatever is appended, the text
// and its terminator stay inside the buffer; a piece that does not fit is
// left out whole and the writer reports the overflow from then on.
class TextWriter {
public:
    explicit TextWriter(std::span<char> buffer);
    bool Append(std::string_view piece);
    // A value of a form body, encoded as application/x-www-form-urlencoded:
    // letters, digits and "*-._" as they are, a blank as "+", every other
    // byte as "%XX".
    bool AppendFormValue(std::string_view value);
    std::size_t Length() const { return length_; }
    bool Overflowed() const { return overflowed_; }

private:
    std::span<char> buffer_;
    std::size_t length_ = 0;
    bool overflowed_ = false;
};

}  // namespace quelto
