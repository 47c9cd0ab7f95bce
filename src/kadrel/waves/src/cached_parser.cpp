#include "quvane/kadrel_waves/cached_parser.hpp"

namespace quvane::kadrel {

CachedParser::CachedParser(uint64_t sizeLimit, const std::string& directory)
    : enabled_(false), sizeLimit_(sizeLimit), directory_(directory) {}

CachedParser::Digest CachedParser::digestOf(const Waveform::File&) const { return {}; }
CachedParser::CachedSignal CachedParser::lookup(const Digest&) { return {}; }
void CachedParser::store(const std::string&, const Digest&, int, const std::vector<uint8_t>&, uint32_t,
                         const std::vector<double>&, const std::vector<uint8_t>&) {}
void CachedParser::parse(const WaveformPtr&, uint32_t) { throw CsvException("not yet"); }

}  // namespace quvane::kadrel
