// Compiled once to precompile GoogleTest's header for every test binary.
