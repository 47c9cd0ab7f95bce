#pragma once

// The data core's node access over the module's client session.

#include "quvane/foundation/node_path.hpp"
#include "quvane/module_impedance/node_access.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane::impedance {

class SessionNodeAccess final : public ImpedanceNodeAccess {
 public:
  explicit SessionNodeAccess(ClientSession& session) : session_(session) {}
  double getDouble(const std::string& path) override { return session_.getDouble(NodePath(path)); }
  void setDouble(const std::string& path, double value) override { session_.setDouble(NodePath(path), value); }
  int64_t getInt(const std::string& path) override { return session_.getInt(NodePath(path)); }
  void setInt(const std::string& path, int64_t value) override { session_.setInt(NodePath(path), value); }

 private:
  ClientSession& session_;
};

}  // namespace quvane::impedance
