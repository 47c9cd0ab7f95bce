@0x8d622ba8492e5f33;
# The orchestrator protocol: which data server (kernel) serves a device. Same encoding rules as the
# session protocol.

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("quvane_capnp");

enum InterfaceKind {
  none @0;
  usb @1;
  gbe @2;
  pcie @3;
  other @4;
}

enum WireProtocol {
  binmsg @0;
  capnp @1;
}

struct DeviceRecord {
  serial @0 :Text;
}

struct InterfaceRecord {
  interface @0 :InterfaceKind;
  flag @1 :Bool;
}

struct KernelDescriptor {
  host @0 :Text;
  uid @1 :Data;
  port @2 :UInt16;
  wireProtocol @3 :WireProtocol;
  auxiliary @4 :UInt16;
}

struct OrchestratorError {
  message @0 :Text;
}

struct KernelInfoResult {
  union {
    kernel @0 :KernelDescriptor;
    error @1 :OrchestratorError;
  }
}

interface Orchestrator @0xc4f8eb57ff6a6601 {
  getKernelInfo @0 (device :DeviceRecord, interface :InterfaceRecord) -> (result :KernelInfoResult);
  getSelfKernelInfo @1 () -> (result :KernelInfoResult);
}
