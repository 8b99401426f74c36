// Program entry: everything happens in run().
#include <string>
#include <vector>

#include "app/shell.h"

int main(int argc, char** argv) { return orvel::run(std::vector<std::string>(argv, argv + argc)); }
