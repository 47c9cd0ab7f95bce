@0xce47557630ac90d2;
# The session protocol between a client and a data server. Only interface ids, method ordinals
# and field places travel on the wire; fields are declared in ordinal order so that Cap'n Proto's
# layout rules give the places the peers rely on (the golden test holds them).

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("quvane_capnp");

using Common = import "../common/common.capnp";

struct Complex {
  real @0 :Float64;
  imag @1 :Float64;
}

struct VectorData {
  valueType @0 :UInt16;
  elementType @1 :UInt8;
  extraHeader @2 :UInt32;
  data @3 :Data;
}

struct Value {
  union {
    int64 @0 :Int64;
    double @1 :Float64;
    complex @2 :Complex;
    string @3 :Text;
    vectorData @4 :VectorData;
  }
}

struct ValueMetadata {
  timestamp @0 :UInt64;
  path @1 :Text;
}

struct AnnotatedValue {
  metadata @0 :ValueMetadata;
  value @1 :Value;
}

struct ServerError {
  code @0 :UInt32;
  message @1 :Text;
}

struct Result {
  union {
    value @0 :AnnotatedValue;
    error @1 :ServerError;
  }
}

struct VoidResult {
  union {
    ok @0 :Void;
    error @1 :ServerError;
  }
}

struct SubscriptionRequest {
  path @0 :Text;
  handle @1 :StreamingHandle;
  client @2 :Data;
}

interface StreamingHandle @0xf51e28a7f5b41574 {
  sendValues @0 (values :List(AnnotatedValue)) -> stream;
}

interface Session @0xb9d445582da4a55c {
  listNodes @0 (path :Text, flags :UInt32, client :Data) -> (paths :List(Text));
  getValues @1 (paths :List(Text)) -> (results :List(Result));
  setValue @2 (path :Text, mode :UInt16, value :Value) -> (result :VoidResult);
  subscribe @3 (request :SubscriptionRequest) -> (result :VoidResult);
  disconnectDevice @4 () -> Common.Void;
  listNodesJson @5 (path :Text, flags :UInt32, client :Data) -> (json :Text);
  unsubscribe @6 (client :Data, paths :List(Text)) -> Common.Void;
}
