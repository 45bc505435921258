/*
 * Searches zero-terminated text by index and builds zero-terminated text in a buffer the caller
 * owns. AppendFormValue sends each byte through Append, so the one bounds check there covers both
 * ways of writing. After a failed append the later ones fail too, so a caller may write a whole
 * request and check Overflowed once at the end.
 */
#include "adapter/adapter_text.h"

#include <cstring>

namespace quelto {

std::int32_t FindText(std::int32_t start, char const *text, char const *pattern) {
    if (pattern[0] == 0) return 0;
    if (text[0] == 0 || start < 0 || text[start] == 0) return -1;
    char const *const hit = std::strstr(text + start, pattern);
    return hit == nullptr ? -1 : static_cast<std::int32_t>(hit - text);
}

bool FindAnyMarker(std::int32_t start, char const *text, std::span<char const *const> markers) {
    for (char const *marker : markers) {
        if (FindText(start, text, marker) >= 0) return true;
    }
    return false;
}

TextWriter::TextWriter(std::span<char> buffer) : buffer_(buffer) {
    if (buffer_.empty()) {
        overflowed_ = true;
    } else {
        buffer_[0] = 0;
    }
}

bool TextWriter::Append(std::string_view piece) {
    // Equality counts as overflow to keep a byte for the terminator: with 8 bytes of buffer and 5
    // held, 2 more fit and 3 do not.
    if (overflowed_ || piece.size() >= buffer_.size() - length_) {
        overflowed_ = true;
        return false;
    }
    std::memcpy(buffer_.data() + length_, piece.data(), piece.size());
    length_ += piece.size();
    buffer_[length_] = 0;
    return true;
}

bool TextWriter::AppendFormValue(std::string_view value) {
    static char const kHex[] = "0123456789ABCDEF";
    for (char const ch : value) {
        // Unsigned, so that byte 0xE4 gives the indexes 14 and 4 ("%E4") and never a negative one.
        auto const b = static_cast<unsigned char>(ch);
        bool const plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '*' ||
                           b == '-' || b == '.' || b == '_';
        char const escaped[3] = {'%', kHex[b >> 4], kHex[b & 15]};
        bool const ok = plain      ? Append(std::string_view(&ch, 1))
                        : b == ' ' ? Append("+")
                                   : Append(std::string_view(escaped, 3));
        if (!ok) return false;
    }
    return true;
}

}  // namespace quelto
