#pragma once
// A fixture of the include check: util/ sits below flash/ and may not
// include from it.
#include "util/ascii.hpp"
#include "flash/session.hpp"
