// The local server: no arguments; everything comes from the configuration.
#include "server/startup.hpp"

int main() { return qorva::run_server(); }
