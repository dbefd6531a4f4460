// Stand-alone driver for fuzz targets when libFuzzer is not in use: feeds the target
// the files named on the command line and the files in the directories named there (a
// target's corpus), then random inputs of random length until the
// time budget (--seconds N) or the input budget (--runs N) is spent. The seed is
// printed so that a failing run can be repeated with --seed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    double seconds = 5;
    unsigned long long runs = ~0ull;
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
        else files.push_back(argv[i]);
    }
    std::vector<std::filesystem::path> inputs;
    for (const char* f : files) {
        std::error_code ec;
        if (std::filesystem::is_directory(f, ec)) {
            std::vector<std::filesystem::path> in_dir;
            for (const auto& entry : std::filesystem::directory_iterator(f, ec))
                if (entry.is_regular_file()) in_dir.push_back(entry.path());
            std::sort(in_dir.begin(), in_dir.end());
            inputs.insert(inputs.end(), in_dir.begin(), in_dir.end());
        } else {
            inputs.emplace_back(f);
        }
    }
    for (const auto& f : inputs) {
        std::ifstream in(f, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("fuzz: seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::uint8_t> buf;
    unsigned long long n = 0;
    while (n < runs && std::chrono::steady_clock::now() < end) {
        // Mostly short inputs, sometimes long ones; bytes biased toward edge values.
        std::size_t len = (rng() % 8 == 0) ? rng() % 4096 : rng() % 96;
        buf.resize(len);
        for (auto& b : buf) {
            switch (rng() % 8) {
                case 0: b = 0; break;
                case 1: b = 0xFF; break;
                case 2: b = static_cast<std::uint8_t>(rng() % 36); break;
                default: b = static_cast<std::uint8_t>(rng());
            }
        }
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
        ++n;
    }
    std::printf("fuzz: %llu inputs, no failure\n", n);
    return 0;
}
