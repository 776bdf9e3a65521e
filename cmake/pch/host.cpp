// Compiles nothing of its own: the target exists to build the precompiled
// header that the libraries reuse (cmake/VeltoPch.cmake).
