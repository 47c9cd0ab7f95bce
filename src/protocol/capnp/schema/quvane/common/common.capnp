@0xcb309344106b4aa4;
# What the session and orchestrator schemas share. The empty result struct lives here so that it
# does not shadow the built-in Void inside the schemas that use it.

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("quvane_capnp");

struct Void {}
