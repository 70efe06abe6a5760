/*
 * Hands argc and argv to vexload::app::main and exits with its result.
 */
#include "app/app.hpp"

int main(int argc, char** argv) { return vexload::app::main(argc, argv); }
