// orebound-sim: many seeded headless matches in parallel threads, and replays; see --help.
#include <iostream>

int main() {
  std::cerr << "orebound-sim: not built yet\n";
  return 1;
}
