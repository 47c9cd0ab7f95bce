// The module framework is not part of this build: no module can be made, so no handle is ever
// known and the operations on a module object are never reached.

#include "module_access.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane::detail::modules {
namespace {

[[noreturn]] void unavailable(const std::string& what) {
  QV_THROW(QVException("Cannot create " + what + ": modules are not available in this build."));
}

[[noreturn]] void unreachable() { QV_THROW(QVInternalException("No module exists in this build.")); }

}  // namespace

std::optional<uint32_t> moduleType(const std::string& name, int32_t) { unavailable("module '" + name + "'"); }
std::shared_ptr<CoreModule> create(uint32_t, threading::ExceptionCarrier&, ClientSession&,
                                   const std::string&) {
  unavailable("a module");
}
std::shared_ptr<CoreModule> createRecorder(threading::ExceptionCarrier&, ClientSession&, uint32_t, double,
                                           const std::string&) {
  unavailable("module 'record'");
}
threading::Runnable& thread(CoreModule&) { unreachable(); }
void execute(CoreModule&) { unreachable(); }
void trigger(CoreModule&) { unreachable(); }
void finish(CoreModule&) { unreachable(); }
bool finished(CoreModule&) { unreachable(); }
double progress(CoreModule&) { unreachable(); }
void subscribe(CoreModule&, const std::string&) { unreachable(); }
void unsubscribe(CoreModule&, const std::string&) { unreachable(); }
std::vector<std::string> listNodes(CoreModule&, const std::string&, uint32_t) { unreachable(); }
std::string listNodesJson(CoreModule&, const std::string&, uint32_t) { unreachable(); }
void setDouble(CoreModule&, const std::string&, double) { unreachable(); }
void setInt(CoreModule&, const std::string&, int64_t) { unreachable(); }
void setString(CoreModule&, const std::string&, const std::string&) { unreachable(); }
void setComplex(CoreModule&, const std::string&, const std::complex<double>&) { unreachable(); }
void setVector(CoreModule&, const std::string&, const void*, uint32_t, uint64_t) { unreachable(); }
CoreNodeTree get(CoreModule&, const std::string&) { unreachable(); }
double getDouble(CoreModule&, const std::string&) { unreachable(); }
int64_t getInt(CoreModule&, const std::string&) { unreachable(); }
std::string getString(CoreModule&, const std::string&) { unreachable(); }
VectorValue getVector(CoreModule&, const std::string&) { unreachable(); }
void save(CoreModule&, const std::string&) { unreachable(); }
void read(CoreModule&, CoreNodeTree&) { unreachable(); }
void readIntoResult(CoreModule&, const std::string&) { unreachable(); }
void selectNextNode(CoreModule&, std::string&, int32_t&, uint64_t&) { unreachable(); }
std::pair<std::string, std::shared_ptr<QvNode>> currentNode(CoreModule&) { unreachable(); }
PointerRepository& pointerRepository(CoreModule&) { unreachable(); }

}  // namespace quvane::detail::modules
