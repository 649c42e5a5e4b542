// Nothing to run: each zipcore layer is linked whole into this program with
// only the libraries it names (tests/zipcore/CMakeLists.txt), so a call
// from one layer into a layer it does not build on fails the build.
int main() { return 0; }
