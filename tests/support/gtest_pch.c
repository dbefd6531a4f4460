// Compiled once to give the test binaries' C files a header to reuse (they skip it).
