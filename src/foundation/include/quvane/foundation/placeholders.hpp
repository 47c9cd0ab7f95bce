#pragma once

// The named placeholders ("$name$") of node-path templates and their values.

#include <string>
#include <utility>
#include <vector>

namespace quvane {

/// Values of the named placeholders ("$name$") of node-path templates.
class Placeholders {
 public:
  Placeholders() = default;
  Placeholders(const std::string& name, const std::string& value);

  /// Replaces the value of `name`, or appends the pair; entries keep their first place.
  void set(const std::string& name, const std::string& value);

  /// The template with every known placeholder replaced by its value; unknown ones stay.
  /// Values are inserted literally.
  std::string expand(const std::string& text) const;

 private:
  // Key ("$" + name + "$") and value, in the order of first insertion.
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace quvane
