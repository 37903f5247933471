// Replays inputs through a fuzz target without libFuzzer, so that every build runs the corpus as
// a test. Arguments are files or folders (every regular file inside, in name order); without
// arguments, the target's corpus folder known at build time (ZELVION_FUZZ_CORPUS).
#include "fuzz_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& argument) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(argument)) {
        for (const auto& entry : std::filesystem::directory_iterator(argument)) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(argument)) {
        files.push_back(argument);
    }
    return files;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
#ifdef ZELVION_FUZZ_CORPUS
    if (arguments.empty())
        arguments.emplace_back(ZELVION_FUZZ_CORPUS);
#endif
    if (arguments.empty()) {
        std::cerr << "usage: " << argv[0] << " FILE_OR_FOLDER...\n";
        return 2;
    }
    std::size_t replayed = 0;
    for (const std::string& argument : arguments) {
        const std::vector<std::filesystem::path> files = inputsOf(argument);
        // A wrong path or an emptied corpus would otherwise pass without testing anything.
        if (files.empty()) {
            std::cerr << argument << ": no inputs\n";
            return 1;
        }
        for (const std::filesystem::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<char> input{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
            std::cout << "replaying " << file.filename().string() << " (" << input.size() << " bytes)"
                      << std::endl;
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
            ++replayed;
        }
    }
    std::cout << "replayed " << replayed << " inputs\n";
    return 0;
}
