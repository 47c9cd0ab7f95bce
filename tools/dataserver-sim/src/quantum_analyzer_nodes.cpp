// The readout results of the simulated signal generator's quantum analyser: per channel a vector
// of complex values (I + iQ) that tests write to stand in for a new measurement; a subscribed
// connection receives every write. The monitor wave is a plain double vector, which a consumer
// of complex results must pass through unchanged.

#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "node_tree.hpp"
#include "quvane/foundation/vector_element_type.h"

namespace quvane::sim {
namespace {

template <typename T>
Node vectorNode(const std::vector<T>& values, QVVectorElementType_enum type) {
  Node node;
  node.kind = NodeKind::vectorValue;
  node.writable = true;
  node.elementType = type;
  node.text.resize(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(node.text.data(), values.data(), node.text.size());
  return node;
}

}  // namespace

void NodeTree::addQuantumAnalyzerNodes(const std::string& root) {
  using C = std::complex<double>;
  const std::string qa = root + "qas/0/";
  add(qa + "result/data/0/wave",
      vectorNode(std::vector<C>{{1.0, 0.0}, {0.0, 1.0}, {-2.0, 0.5}}, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE));
  add(qa + "result/data/1/wave", vectorNode(std::vector<C>{{0.5, -0.5}, {3.0, 4.0}}, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE));
  add(qa + "monitor/inputs/0/wave", vectorNode(std::vector<double>{0.25, -0.75}, QV_VECTOR_ELEMENT_TYPE_DOUBLE));
}

}  // namespace quvane::sim
