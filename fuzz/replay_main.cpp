// Runs a fuzz target once on each file named on the command line, as libFuzzer does when given
// files, so that the targets build with any compiler and the seed corpora run with the tests. A
// broken invariant aborts inside the target; the file being run was printed just before.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool read_file(const char* path, std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::vector<std::uint8_t> bytes;
        if (!read_file(argv[i], bytes)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        std::printf("running %s (%zu bytes)\n", argv[i], bytes.size());
        std::fflush(stdout);
        // An exact-size copy, so that the sanitizers see a read past the input's end.
        const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        const int status = LLVMFuzzerTestOneInput(data.get(), bytes.size());
        if (status != 0 && status != -1) {
            std::fprintf(stderr, "%s: the target returned %d\n", argv[i], status);
            return 1;
        }
    }
    std::printf("%d inputs ran\n", argc - 1);
    return 0;
}
