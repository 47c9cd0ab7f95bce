#include "quvane/kadrel_waves/digest.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <boost/uuid/detail/sha1.hpp>

namespace quvane::kadrel {

std::vector<uint32_t> fileDigest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::system_error(errno, std::generic_category(), "cannot open '" + path + "'");
  }
  boost::uuids::detail::sha1 sha;
  char block[1024];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    sha.process_bytes(block, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) {
    throw std::system_error(EIO, std::generic_category(), "cannot read '" + path + "'");
  }
  boost::uuids::detail::sha1::digest_type words;
  sha.get_digest(words);
  return {words[0], words[1], words[2], words[3], words[4]};
}

std::string digestToHex(const std::vector<uint32_t>& digest) {
  std::string text;
  char word[9];
  for (uint32_t value : digest) {
    std::snprintf(word, sizeof word, "%08x", value);
    text += word;
  }
  return text;
}

}  // namespace quvane::kadrel
