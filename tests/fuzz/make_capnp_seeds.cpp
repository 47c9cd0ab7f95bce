// Writes well-formed messages of the session protocol (replies and batches of streamed values)
// as seeds for fuzz_capnp_values: usage make_capnp_seeds DIRECTORY.
#include <capnp/message.h>
#include <capnp/serialize.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "quvane/capnp/session_schema.hpp"

namespace {

void write(const std::string& directory, const std::string& name, capnp::MallocMessageBuilder& message) {
  const auto words = capnp::messageToFlatArray(message);
  const auto bytes = words.asBytes();
  std::ofstream(directory + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.begin()),
                                                                 static_cast<std::streamsize>(bytes.size()));
}

void annotate(quvane_capnp::AnnotatedValue::Builder value, const char* path, uint64_t timestamp) {
  auto metadata = value.initMetadata();
  metadata.setPath(path);
  metadata.setTimestamp(timestamp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_capnp_seeds DIRECTORY\n");
    return 2;
  }
  const std::string directory = argv[1];
  {
    capnp::MallocMessageBuilder message;
    auto results = message.initRoot<quvane_capnp::Session::GetValuesResults>().initResults(4);
    auto a = results[0].initValue();
    annotate(a, "/dev1/a", 1);
    a.initValue().setInt64(5);
    auto b = results[1].initValue();
    annotate(b, "/dev1/b", 2);
    auto vector = b.initValue().initVectorData();
    vector.setValueType(67);
    vector.setElementType(8);
    vector.initData(64);
    auto c = results[2].initError();
    c.setCode(0x4003);
    c.setMessage("gone");
    auto d = results[3].initValue();
    annotate(d, "/dev1/d", 3);
    d.initValue().setString("text");
    write(directory, "get_values", message);
  }
  {
    capnp::MallocMessageBuilder message;
    auto values = message.initRoot<quvane_capnp::StreamingHandle::SendValuesParams>().initValues(4);
    for (unsigned i = 0; i < 3; ++i) {
      annotate(values[i], "/dev1/x", i);
      values[i].initValue().initComplex().setReal(i);
    }
    annotate(values[3], "/dev1/x", 3);
    values[3].initValue().setDouble(1.5);
    write(directory, "send_values", message);
  }
  {
    // Packed sample records under their value type: demodulator records (one of them broken in
    // size), then tree changes whose names the readers check.
    capnp::MallocMessageBuilder message;
    auto values = message.initRoot<quvane_capnp::StreamingHandle::SendValuesParams>().initValues(4);
    const std::pair<uint16_t, unsigned> records[] = {{3, 2 * 64}, {3, 3 * 64}, {3, 100}, {48, 48}};
    for (unsigned i = 0; i < 4; ++i) {
      annotate(values[i], "/dev1/demods/0/sample", i);
      auto vector = values[i].initValue().initVectorData();
      vector.setValueType(records[i].first);
      auto data = vector.initData(records[i].second);
      for (unsigned k = 0; k < data.size(); ++k) data[k] = static_cast<kj::byte>(k * 7);
    }
    write(directory, "send_sample_records", message);
  }
  {
    capnp::MallocMessageBuilder message;
    auto paths = message.initRoot<quvane_capnp::Session::ListNodesResults>().initPaths(2);
    paths.set(0, "/dev1/a");
    paths.set(1, "/dev1/b");
    write(directory, "list_nodes", message);
  }
  return 0;
}
