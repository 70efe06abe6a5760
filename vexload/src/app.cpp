#include "app.hpp"

namespace vexload::app {

int main(int, char**) { return 0; }

}  // namespace vexload::app
