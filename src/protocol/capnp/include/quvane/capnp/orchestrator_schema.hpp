#pragma once

// The generated code of the orchestrator schema (namespace quvane_capnp): Orchestrator and the
// kernel records.

#include "quvane/capnp/generated/quvane/orchestrator/orchestrator_protocol.capnp.h"
