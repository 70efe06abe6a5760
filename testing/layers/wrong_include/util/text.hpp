#pragma once
// A fixture of the include check: util/ sits below flash/ and may not
// include from it.
#include "flash/session.hpp"
#include "util/ascii.hpp"
