// Compiles nothing of its own: the target exists to build the precompiled
// header that the test programs reuse (cmake/VeltoPch.cmake).
int main() { return 0; }
