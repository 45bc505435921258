// Whole files as bytes, for the tests that give the library a host file.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace file_bytes {

inline void WriteFile(std::string const &path, std::vector<std::uint8_t> const &b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const *>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline std::vector<std::uint8_t> ReadFile(std::string const &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace file_bytes
