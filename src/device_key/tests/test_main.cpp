// Test entry point: before any test runs, HOME and XDG_DATA_HOME point at a
// throwaway folder, so even a test that forgets its own data folder can never
// reach the real user's key.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::string folder = (std::filesystem::temp_directory_path() / "trellik-key-tests-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
