// A module that stands for a plug-in at its unload: the tune-run tests pin it under a worker,
// free it, and look whether it is still mapped.
namespace {
[[maybe_unused]] const int kTuneUnloadProbe = 1;
}  // namespace
