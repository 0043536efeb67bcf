// The process floor: the smallest C++ program that writes to the standard
// output stream, linked statically by the bench script.
#include <iostream>

int main() {
  std::cout << "Hello, world!\n";
  return 0;
}
