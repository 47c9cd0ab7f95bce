@0xb28815b1de835b13;
# A tiny service for the RPC client tests.

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("quvane_capnp");

interface KjAsioTestService {
  echo @0 (text :Text) -> (text :Text);
}
