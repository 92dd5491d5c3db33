// The desktop client: no arguments; it starts the local server and shows
// its interface in one window.
#include "client/shell.hpp"

int main() { return qorva::client::run_client(); }
