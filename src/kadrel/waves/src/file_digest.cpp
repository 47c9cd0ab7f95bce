#include "quvane/kadrel_waves/file_digest.hpp"

#include <boost/uuid/detail/sha1.hpp>
#include <cstdio>
#include <fstream>

namespace quvane::kadrel {

std::vector<std::uint32_t> fileDigest(const std::string& path) {
  boost::uuids::detail::sha1 sha;
  std::ifstream file(path, std::ios::binary);
  char block[1024];
  while (file) {
    file.read(block, sizeof block);
    sha.process_bytes(block, static_cast<std::size_t>(file.gcount()));
  }
  boost::uuids::detail::sha1::digest_type words;
  sha.get_digest(words);
  return {words, words + 5};
}

std::string digestToHex(const std::vector<std::uint32_t>& digest) {
  std::string text;
  char word[9];
  for (const auto value : digest) {
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(value));
    text += word;
  }
  return text;
}

}  // namespace quvane::kadrel
