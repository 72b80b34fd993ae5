// Replays stored inputs through one fuzz target's entry function, without libFuzzer: the
// inputs that once made the target fail (fuzz/regressions/<target>/, open/ excluded) and
// its seed corpus (fuzz/corpus/<target>/). A crash, a sanitizer report or a non-zero
// result fails the test; the file being replayed is printed first so a crash names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

int g_argc_ = 0;
char** g_argv_ = nullptr;

void InitializeOnce() {
    static const bool done = [] {
        if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&g_argc_, &g_argv_);
        return true;
    }();
    (void)done;
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.is_regular_file() && entry.path().filename() != "README") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

size_t ReplayAll(const std::filesystem::path& dir) {
    InitializeOnce();
    const auto files = FilesIn(dir);
    for (const auto& file : files) {
        std::fprintf(stderr, "replaying %s\n", file.c_str());
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size()),
                  0)
            << file;
    }
    return files.size();
}

const std::filesystem::path kFuzzDir = LU_FUZZ_DIR;

TEST(FuzzReplay, FixedFindings) {
    const size_t n = ReplayAll(kFuzzDir / "regressions" / LU_FUZZ_TARGET);
    std::printf("%zu fixed findings replayed\n", n);
}

TEST(FuzzReplay, SeedCorpus) {
    EXPECT_GT(ReplayAll(kFuzzDir / "corpus" / LU_FUZZ_TARGET), 0u);
}

}  // namespace

int main(int argc, char** argv) {
    g_argc_ = argc;
    g_argv_ = argv;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
