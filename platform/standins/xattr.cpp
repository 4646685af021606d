// Stand-in for macOS xattr: Linux puts no quarantine attribute on downloads, so there is
// nothing to remove and every request succeeds.
int main() { return 0; }
