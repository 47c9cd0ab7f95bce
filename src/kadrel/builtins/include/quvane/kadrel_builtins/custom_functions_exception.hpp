#pragma once

// The two exceptions in which every built-in reports a failure. They are defined beside the
// evaluator, which catches them and sits below this library; included here under the name the
// built-ins use.

#include "quvane/kadrel_evaluator/stage_exceptions_stub.hpp"
