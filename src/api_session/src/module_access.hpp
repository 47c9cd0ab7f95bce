#pragma once

// What the API session asks of a module object: its locked public operations, with the texts and
// conversions the session's callers need. The session keeps the handles and the order of checks.

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quvane/nodes/core_node_tree.hpp"

namespace quvane {

class CoreModule;
class PointerRepository;
class QvNode;

namespace threading {
class Runnable;
}  // namespace threading

namespace detail::modules {

threading::Runnable& thread(CoreModule& module);

void execute(CoreModule& module);
void trigger(CoreModule& module);
void finish(CoreModule& module);
bool finished(CoreModule& module);
double progress(CoreModule& module);
void subscribe(CoreModule& module, const std::string& path);
void unsubscribe(CoreModule& module, const std::string& path);
std::vector<std::string> listNodes(CoreModule& module, const std::string& path, uint32_t flags);
std::string listNodesJson(CoreModule& module, const std::string& path, uint32_t flags);
void setDouble(CoreModule& module, const std::string& path, double value);
void setInt(CoreModule& module, const std::string& path, int64_t value);
/// Sets the number and waits until the module took it; the warning that names the value taken.
std::optional<std::string> setAndReport(CoreModule& module, const std::string& path, double value);
std::optional<std::string> setAndReport(CoreModule& module, const std::string& path, int64_t value);
void setString(CoreModule& module, const std::string& path, const std::string& value);
void setComplex(CoreModule& module, const std::string& path, const std::complex<double>& value);
/// Builds the vector record from the raw elements and sets it.
void setVector(CoreModule& module, const std::string& path, const void* data, uint32_t elementType,
               uint64_t count);
CoreNodeTree get(CoreModule& module, const std::string& path);
double getDouble(CoreModule& module, const std::string& path);
int64_t getInt(CoreModule& module, const std::string& path);
std::string getString(CoreModule& module, const std::string& path);
/// The vector parameter's element type, element count and bytes.
struct VectorValue {
  int32_t elementType = 0;
  uint64_t count = 0;
  std::vector<uint8_t> bytes;
};
VectorValue getVector(CoreModule& module, const std::string& path);
void save(CoreModule& module, const std::string& fileName);
void read(CoreModule& module, CoreNodeTree& result);
void readIntoResult(CoreModule& module, const std::string& path);
void selectNextNode(CoreModule& module, std::string& path, int32_t& valueType, uint64_t& chunkCount);
std::pair<std::string, std::shared_ptr<QvNode>> currentNode(CoreModule& module);
PointerRepository& pointerRepository(CoreModule& module);

}  // namespace detail::modules
}  // namespace quvane
