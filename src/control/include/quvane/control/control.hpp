#pragma once

// The whole control library in one include.

#include "quvane/control/frequency_response.hpp"
#include "quvane/control/margins.hpp"
#include "quvane/control/pade.hpp"
#include "quvane/control/polynomial.hpp"
#include "quvane/control/state_space.hpp"
#include "quvane/control/transfer_fn.hpp"
