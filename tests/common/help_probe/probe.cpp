// A module that the help-path test loads from a plugins folder below the test's directory.
extern "C" __attribute__((visibility("default"))) int QvHelpProbe() { return 1; }
