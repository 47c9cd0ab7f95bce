#include "h5_layer.hpp"

#include <sys/stat.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::h5 {
namespace {

// The library prints its error stack to stderr by default; we report it in our exceptions.
void silenceLibrary() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

std::string messageOf(hid_t id) {
  char text[256] = {};
  if (H5Eget_msg(id, nullptr, text, sizeof text) < 0) return {};
  return text;
}

struct FirstError {
  bool found = false;
  std::string text;
};

herr_t takeFirst(unsigned, const H5E_error2_t* error, void* data) {
  auto* first = static_cast<FirstError*>(data);
  if (!first->found) {
    first->found = true;
    first->text = messageOf(error->maj_num) + " (" + messageOf(error->min_num) + ")";
  }
  return 0;
}

}  // namespace

void fail(const std::string& what) {
  FirstError first;
  const hid_t stack = H5Eget_current_stack();
  if (stack >= 0) {
    H5Ewalk2(stack, H5E_WALK_DOWNWARD, takeFirst, &first);
    H5Eclose_stack(stack);
  }
  const std::string message = first.found ? what + " " + first.text : what + ": Unknown HDF5 error";
  QV_THROW(QVException(message, QV_ERROR_FILE));
}

Handle checked(hid_t id, herr_t (*close)(hid_t), const std::string& what) {
  if (id < 0) fail(what);
  return Handle(id, close);
}

void check(herr_t status, const std::string& what) {
  if (status < 0) fail(what);
}

Handle openOrCreateFile(const std::string& path) {
  silenceLibrary();
  struct stat info {};
  hid_t id = H5I_INVALID_HID;
  if (::stat(path.c_str(), &info) == 0) {
    id = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  } else {
    id = H5Fcreate(path.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, H5P_DEFAULT);
  }
  return checked(id, H5Fclose, "Unable to create file " + path);
}

bool exists(hid_t file, const std::string& path) {
  silenceLibrary();
  if (path.empty() || path == "/") return true;
  // Each level is tested on its own: the library refuses a path whose parent is missing.
  size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == '/') continue;
    const htri_t link = H5Lexists(file, prefix.c_str(), H5P_DEFAULT);
    if (link < 0) fail("Unable to check for the object " + prefix);
    if (link == 0) return false;
    if (end != std::string::npos && H5Oexists_by_name(file, prefix.c_str(), H5P_DEFAULT) <= 0) return false;
  }
  return H5Oexists_by_name(file, path.c_str(), H5P_DEFAULT) > 0;
}

void createGroups(hid_t file, const std::string& path) {
  const Handle links = checked(H5Pcreate(H5P_LINK_CREATE), H5Pclose, "Unable to create property list");
  check(H5Pset_create_intermediate_group(links.id(), 1), "Unable to set property list");
  checked(H5Gcreate2(file, path.c_str(), links.id(), H5P_DEFAULT, H5P_DEFAULT), H5Gclose,
          "Unable to create the group \"" + path + "\":");
}

Handle openGroup(hid_t file, const std::string& path) {
  return checked(H5Gopen2(file, path.c_str(), H5P_DEFAULT), H5Gclose, "Unable to open the group \"" + path + "\":");
}

template <typename T>
Handle typeOf() {
  if constexpr (std::is_same_v<T, std::string>) {
    Handle type = checked(H5Tcopy(H5T_C_S1), H5Tclose, "Unable to copy the string type");
    check(H5Tset_size(type.id(), H5T_VARIABLE), "Unable to size the string type");
    check(H5Tset_cset(type.id(), H5T_CSET_UTF8), "Unable to set the string character set");
    return type;
  } else {
    return checked(H5Tcopy(nativeType<T>()), H5Tclose, "Unable to copy a native type");
  }
}

template Handle typeOf<float>();
template Handle typeOf<double>();
template Handle typeOf<uint8_t>();
template Handle typeOf<uint16_t>();
template Handle typeOf<uint32_t>();
template Handle typeOf<uint64_t>();
template Handle typeOf<int32_t>();
template Handle typeOf<int64_t>();
template Handle typeOf<std::string>();

WriteBuffer<std::string>::WriteBuffer(const std::vector<std::string>& values) {
  pointers.reserve(values.size());
  for (const std::string& value : values) pointers.push_back(value.c_str());
  data = pointers.data();
}

bool hasAttribute(hid_t object, const std::string& name) {
  const htri_t found = H5Aexists(object, name.c_str());
  if (found < 0) fail("Unable to check for attribute in group");
  return found > 0;
}

namespace {
void writeAttribute(hid_t object, const std::string& name, hid_t type, const void* value) {
  const Handle space = checked(H5Screate(H5S_SCALAR), H5Sclose, "Unable to create the dataspace");
  const Handle attribute = checked(H5Acreate2(object, name.c_str(), type, space.id(), H5P_DEFAULT, H5P_DEFAULT),
                                   H5Aclose, "Unable to create the attribute \"" + name + "\":");
  check(H5Awrite(attribute.id(), type, value), "Unable to write the attribute \"" + name + "\":");
}
}  // namespace

void writeTextAttribute(hid_t object, const std::string& name, const std::string& value) {
  const Handle type = typeOf<std::string>();
  const char* text = value.c_str();
  writeAttribute(object, name, type.id(), &text);
}

void writeDoubleAttribute(hid_t object, const std::string& name, double value) {
  writeAttribute(object, name, H5T_NATIVE_DOUBLE, &value);
}

std::string fileName(hid_t object) {
  const ssize_t size = H5Fget_name(object, nullptr, 0);
  if (size <= 0) return {};
  std::string name(static_cast<size_t>(size), '\0');
  H5Fget_name(object, name.data(), name.size() + 1);
  return name;
}

}  // namespace quvane::h5
