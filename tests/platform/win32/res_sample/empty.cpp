// The sample module carries resources only.
extern "C" int qv_res_sample_marker() { return 31; }
