// Holds the precompiled header that the test executables share (see CMakeLists.txt).
