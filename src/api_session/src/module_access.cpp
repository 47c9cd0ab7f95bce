#include "module_access.hpp"

#include <span>

#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/nodes/core_vector_data.hpp"

namespace quvane::detail::modules {

threading::Runnable& thread(CoreModule& module) { return module; }

void execute(CoreModule& module) { module.execute(); }
void trigger(CoreModule& module) { module.trigger(); }
void finish(CoreModule& module) { module.finish(); }
bool finished(CoreModule& module) { return module.finished(); }
double progress(CoreModule& module) { return module.progress(); }
void subscribe(CoreModule& module, const std::string& path) { module.subscribe(path); }
void unsubscribe(CoreModule& module, const std::string& path) { module.unsubscribe(path); }

std::vector<std::string> listNodes(CoreModule& module, const std::string& path, uint32_t flags) {
  return module.listNodes(path, static_cast<int32_t>(flags));
}

std::string listNodesJson(CoreModule& module, const std::string& path, uint32_t flags) {
  return module.listNodesJSON(path, static_cast<int32_t>(flags));
}

void setDouble(CoreModule& module, const std::string& path, double value) { module.setDouble(path, value); }
void setInt(CoreModule& module, const std::string& path, int64_t value) { module.setInt(path, value); }
std::optional<std::string> setAndReport(CoreModule& module, const std::string& path, double value) {
  return module.setAndReport(path, value);
}
std::optional<std::string> setAndReport(CoreModule& module, const std::string& path, int64_t value) {
  return module.setAndReport(path, value);
}
void setString(CoreModule& module, const std::string& path, const std::string& value) {
  module.setString(path, value);
}
void setComplex(CoreModule& module, const std::string& path, const std::complex<double>& value) {
  module.setComplex(path, value);
}

void setVector(CoreModule& module, const std::string& path, const void* data, uint32_t elementType,
               uint64_t count) {
  const auto type = static_cast<QVVectorElementType_enum>(elementType);
  CoreVectorData record;
  record.assignBytes(type, std::span<const uint8_t>(static_cast<const uint8_t*>(data),
                                                    data == nullptr ? 0 : count * elementSize(type)));
  module.setVector(path, record);
}

CoreNodeTree get(CoreModule& module, const std::string& path) { return module.get(path); }
double getDouble(CoreModule& module, const std::string& path) { return module.getDouble(path); }
int64_t getInt(CoreModule& module, const std::string& path) { return module.getInt(path); }
std::string getString(CoreModule& module, const std::string& path) { return module.getString(path); }

VectorValue getVector(CoreModule& module, const std::string& path) {
  const CoreVectorData record = module.getVector(path);
  VectorValue value;
  value.elementType = static_cast<int32_t>(record.elementType());
  value.count = record.elementCount();
  if (record.getData()) value.bytes = *record.getData();
  return value;
}

void save(CoreModule& module, const std::string& fileName) { module.save(fileName); }
void read(CoreModule& module, CoreNodeTree& result) { module.read(result); }
void readIntoResult(CoreModule& module, const std::string& path) { module.readIntoResult(path); }
void selectNextNode(CoreModule& module, std::string& path, int32_t& valueType, uint64_t& chunkCount) {
  module.selectNextNode(path, valueType, chunkCount);
}
std::pair<std::string, std::shared_ptr<QvNode>> currentNode(CoreModule& module) { return module.currentNode(); }
PointerRepository& pointerRepository(CoreModule& module) { return module.pointerRepository(); }

}  // namespace quvane::detail::modules
