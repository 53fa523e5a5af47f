// The target that compiles the tests' shared precompiled header
// (tests/CMakeLists.txt): it has to have a source of its own to be built.
int main() { return 0; }
