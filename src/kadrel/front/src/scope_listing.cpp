#include "quvane/kadrel_front/resources.hpp"

#include <iostream>
#include <sstream>

namespace quvane::kadrel {

namespace {

const char* kindText(std::int32_t kind) {
  switch (kind) {
    case Resources::Loop: return "Loop";
    case Resources::Branch: return "Branch";
    case Resources::LoopedBranch: return "LoopedBranch";
    default: return "";
  }
}

}  // namespace

std::string Resources::describe() const {
  std::ostringstream out;
  out << "scope " << name << " (" << static_cast<const void*>(this) << ", " << kindText(kind)
      << (locked ? " L" : "") << ")\n";
  out << "------------------------------------\n";
  for (const auto& v : variables) {
    switch (v.type) {
      case VarType::var: out << "v: " << v.name << "(Reg: " << v.reg << ")\n"; break;
      case VarType::string: out << "s: " << v.name << " -> " << v.value.toString() << "\n"; break;
      case VarType::constType: out << "c: " << v.name << " -> " << v.value.toDouble() << "\n"; break;
      case VarType::wave: out << "w: " << v.name << " -> " << v.value.toString() << "\n"; break;
      case VarType::cvar: out << "cv:" << v.name << " -> " << v.value.toDouble() << "\n"; break;
      default: out << "?: " << v.name << "\n"; break;
    }
  }
  for (const auto& f : functions) out << "f: " << f->name << f->signature << "\n";
  out << "\n";
  return out.str();
}

void Resources::print() const {
  std::cout << describe();
  printChildren();
}

void Resources::printChildren() const {
  for (const auto& child : children) {
    std::cout << child->describe();
    child->printChildren();
  }
}

}  // namespace quvane::kadrel
