#include "quvane/matlab/matlab_values.hpp"

#include "quvane/discovery/device_connectivity.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

MxArrayPtr toMatlabString(const std::string& text) {
  return createString(text);
}

MxArrayPtr toMatlabStringCell(const std::vector<std::string>& texts) {
  MxArrayPtr cell = createCell(1, texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    setCell(cell.get(), i, createString(texts[i]));
  }
  return cell;
}

MxArrayPtr toMatlabDouble(double value) {
  return createScalar<double>(mxDOUBLE_CLASS, value);
}

MxArrayPtr toMatlabComplex(double real, double imag) {
  MxArrayPtr array = createNumeric(1, 1, mxDOUBLE_CLASS, mxCOMPLEX);
  *mxGetPr(array.get()) = real;
  *mxGetPi(array.get()) = imag;
  return array;
}

MxArrayPtr toMatlabInt64(int64_t value) {
  return createScalar<int64_t>(mxINT64_CLASS, value);
}

MxArrayPtr toMatlabUint64(uint64_t value) {
  return createScalar<uint64_t>(mxUINT64_CLASS, value);
}

MxArrayPtr toMatlabUint32(uint32_t value) {
  return createScalar<uint32_t>(mxUINT32_CLASS, value);
}

MxArrayPtr toMatlabLogical(bool value) {
  return createLogicalScalar(value);
}

MxArrayPtr toMatlab(const CoreDemodSample& sample) {
  using S = CoreDemodSample;
  static constexpr RecordField<S> kFields[] = {
      {"timestamp", [](const S& s) { return toMatlabUint64(s.timestamp); }},
      {"x", [](const S& s) { return toMatlabDouble(s.x); }},
      {"y", [](const S& s) { return toMatlabDouble(s.y); }},
      {"frequency", [](const S& s) { return toMatlabDouble(s.frequency); }},
      {"phase", [](const S& s) { return toMatlabDouble(s.phase); }},
      {"bits", [](const S& s) { return toMatlabUint32(s.bits); }},
      {"trigger", [](const S& s) { return toMatlabUint32(s.trigger); }},
      {"auxin0", [](const S& s) { return toMatlabDouble(s.auxin0); }},
      {"auxin1", [](const S& s) { return toMatlabDouble(s.auxin1); }},
  };
  return recordStruct(sample, kFields);
}

MxArrayPtr toMatlab(const CoreDioSample& sample) {
  using S = CoreDioSample;
  static constexpr RecordField<S> kFields[] = {
      {"timestamp", [](const S& s) { return toMatlabUint64(s.timestamp); }},
      {"bits", [](const S& s) { return toMatlabUint32(s.bits); }},
  };
  return recordStruct(sample, kFields);
}

MxArrayPtr toMatlab(const CoreAuxInSample& sample) {
  using S = CoreAuxInSample;
  static constexpr RecordField<S> kFields[] = {
      {"timestamp", [](const S& s) { return toMatlabUint64(s.timestamp); }},
      {"ch0", [](const S& s) { return toMatlabDouble(s.ch0); }},
      {"ch1", [](const S& s) { return toMatlabDouble(s.ch1); }},
  };
  return recordStruct(sample, kFields);
}

MxArrayPtr toMatlab(const DiscoveredDevice& device) {
  using D = DiscoveredDevice;
  static constexpr RecordField<D> kFields[] = {
      {"timestamp", [](const D& d) { return toMatlabUint64(d.timestamp); }},
      {"deviceid", [](const D& d) { return toMatlabString(d.id); }},
      {"devicetype", [](const D& d) { return toMatlabString(d.type); }},
      {"serveraddress", [](const D& d) { return toMatlabString(d.serverAddress); }},
      {"serverport", [](const D& d) { return toMatlabDouble(d.serverPort); }},
      {"apilevel", [](const D& d) { return toMatlabDouble(d.apiLevel); }},
      {"serverversion", [](const D& d) { return toMatlabString(d.serverVersion); }},
      {"minclientrev", [](const D& d) { return toMatlabUint32(d.minClientRev); }},
      {"discoverable", [](const D& d) { return toMatlabLogical(d.discoverable); }},
      {"interfaces", [](const D& d) { return toMatlabStringCell(d.interfaces); }},
      {"connected", [](const D& d) { return toMatlabString(d.connected); }},
      {"available", [](const D& d) { return toMatlabLogical(d.available); }},
      {"owner", [](const D& d) { return toMatlabString(d.owner); }},
      {"status", [](const D& d) { return toMatlabString(d.status); }},
      {"statusflags", [](const D& d) { return toMatlabUint32(d.statusFlags); }},
      {"options", [](const D& d) { return toMatlabStringCell(d.options); }},
      {"firmwarerev", [](const D& d) { return toMatlabUint32(d.firmwareRev); }},
      {"minserverrev", [](const D& d) { return toMatlabUint32(d.minServRev); }},
  };
  return recordStruct(device, kFields);
}

}  // namespace quvane
