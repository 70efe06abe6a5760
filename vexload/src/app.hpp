#pragma once

namespace vexload::app {

// Parses the command line, settles every value, loads the catalogue and runs
// one mode. Returns the process exit status.
int main(int argc, char** argv);

}  // namespace vexload::app
