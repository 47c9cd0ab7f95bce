#pragma once

// The SHA-1 of a waveform file's contents, by which the file cache keys its entries.

#include <cstdint>
#include <string>
#include <vector>

namespace quvane::kadrel {

/// The five words h0..h4 of the SHA-1 of the file's bytes. A file that cannot be opened or read
/// throws std::system_error: its digest must not stand for the digest of no data.
std::vector<uint32_t> fileDigest(const std::string& path);
/// Each word as 8 lowercase hexadecimal digits, concatenated.
std::string digestToHex(const std::vector<uint32_t>& digest);

}  // namespace quvane::kadrel
