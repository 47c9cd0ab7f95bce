#pragma once

// The reader of MEM text files.

#include <cstdint>

namespace quvane {

/// Reads a MEM text file (hexadecimal bytes, "@" addresses, C-style comments) into `buffer`.
/// The buffer is zeroed over `size` bytes first and `used` (when given) ends one past the
/// highest position written. Returns 0, QV_ERROR_FILE when the file cannot be read,
/// QV_ERROR_COMMAND on a syntax error and QV_ERROR_LENGTH when a byte would land outside the
/// buffer or a digit run is too long. Bytes stored before a failure stay in the buffer.
int32_t readMemFile(const char* path, uint8_t* buffer, uint32_t size, int32_t* used);

}  // namespace quvane
