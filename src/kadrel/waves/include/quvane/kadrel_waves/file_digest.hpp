// The SHA-1 of a waveform file: the CSV reader stores it with the file and the waveform file cache
// keys its entries by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quvane::kadrel {

// The five words h0..h4 of the SHA-1 of the file's bytes; a file that cannot be opened reads as
// empty, so it has the digest of no data.
std::vector<std::uint32_t> fileDigest(const std::string& path);

// Each word as 8 lowercase hexadecimal digits, concatenated.
std::string digestToHex(const std::vector<std::uint32_t>& digest);

}  // namespace quvane::kadrel
