// Compiles nothing of its own: the target exists to build the precompiled
// header that the test or the benchmark programs reuse (cmake/VeltoPch.cmake).
int main() { return 0; }
