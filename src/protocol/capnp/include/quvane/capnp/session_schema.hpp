#pragma once

// The generated code of the session protocol schema (namespace quvane_capnp): Session,
// StreamingHandle, AnnotatedValue, Value, Result and the rest.

#include "quvane/capnp/generated/quvane/session/session_protocol.capnp.h"
