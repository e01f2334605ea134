#include <cstdio>

int main(int argc, char** argv) {
  std::puts("zarnsp: under construction");
  return 0;
}
