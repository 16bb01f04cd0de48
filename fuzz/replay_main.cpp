// Runs a fuzz target over saved inputs, without libFuzzer: the seed corpus and every finding kept
// as a regression case run as ordinary tests.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Weak, so a target that defines no initializer still links; the address is then null, which main
// tests before calling.
extern "C" [[gnu::weak]] int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> inputs;
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
                // Dot files in a folder are skipped; one named directly on the command line still
                // runs.
                if (entry.path().filename().string()[0] != '.') {
                    inputs.push_back(entry.path());
                }
            }
        } else {
            inputs.push_back(argv[i]);
        }
        for (const auto& input : inputs) {
            std::ifstream file(input, std::ios::binary);
            // The extra parentheses keep this from being parsed as a function declaration.
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
            // Printed before the run, so that after an abort the last path shown is the input that
            // caused it.
            std::fprintf(stderr, "%s\n", input.c_str());
            LLVMFuzzerTestOneInput(data.data(), data.size());
            ++runs;
        }
    }
    std::fprintf(stderr, "%zu inputs ran\n", runs);
    // An empty folder gives 0 runs and exit status 1, so a replay of nothing does not pass.
    return runs > 0 ? 0 : 1;
}
